// mkerrorpng OUT.png: the host's error image, drawn by our own code: a
// warning sign, 150 x 150.
#include <juce_graphics/juce_graphics.h>

int main(int argc, char** argv)
{
    // Without an output path the tool exits with 2 and writes nothing.
    if (argc < 2)
        return 2;
    // JUCE's GUI initialisation is kept alive for the whole drawing and encoding.
    juce::ScopedJuceInitialiser_GUI juce;
    juce::Image image(juce::Image::ARGB, 150, 150, true);
    {
        juce::Graphics g(image);
        juce::Path triangle;
        triangle.addTriangle(75.0f, 12.0f, 140.0f, 132.0f, 10.0f, 132.0f);
        g.setColour(juce::Colour(0xFFE0A030));
        g.fillPath(triangle);
        g.setColour(juce::Colour(0xFF1C1E20));
        // A dark rounded bar and a dot, centred on x = 75, form the mark on the triangle.
        g.fillRoundedRectangle(69.0f, 50.0f, 12.0f, 50.0f, 5.0f);
        g.fillEllipse(68.0f, 108.0f, 14.0f, 14.0f);
    }
    juce::File out = juce::File::getCurrentWorkingDirectory().getChildFile(juce::String(argv[1]));
    // The old file is deleted first because FileOutputStream appends to an existing file; the exit
    // code is 1 if writing fails.
    out.deleteFile();
    juce::FileOutputStream stream(out);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream(image, stream) ? 0 : 1;
}

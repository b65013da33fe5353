/*
 * Writes and reads back the logged element of a clip that a command adds.
 */
#include "Doc/AddClipCommands.h"

#include "Doc/ClipXml.h"

void LoggedClip::write(CommandLogFile& log, ClipDoc* clip) const
{
    if (_text.isEmpty())
        log.writeObject(clip);
    else
        log.writeObjectText(_text);
}

ref_ptr<ClipDoc> LoggedClip::read(const Zel::Q2::XmlNode* element, CommandManager* manager)
{
    ref_ptr<ClipDoc> clip = createRegisteredClip(element);
    // A null result registers nothing.
    if (clip)
        clip->registerUids(manager);
    return clip;
}

#pragma once

class MultiPurposeDisplay;
class QVBoxLayout;
class QWidget;
class qxFrame;
class qxPushButton;

// The piano editor's frame: the page area above the footer, which holds the
// setup toggle, the preset buttons, the preset name and the display.
class Ui_BrevandoMainFrame {
public:
    void setupUi(QWidget* mainFrame);
    void retranslateUi(QWidget* mainFrame);

    QVBoxLayout* vboxLayout = nullptr;
    qxFrame* PageFrame = nullptr;
    qxFrame* Footer = nullptr;
    qxPushButton* SetupPage = nullptr;
    MultiPurposeDisplay* MultiDisplay = nullptr;
    qxPushButton* PresetSave = nullptr;
    qxPushButton* PresetLeft = nullptr;
    qxPushButton* PresetRight = nullptr;
    qxFrame* qxFrame_2 = nullptr;
    qxPushButton* PatchName = nullptr;
};

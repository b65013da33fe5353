/*
 * Builds the editor's main frame as a zero-margin vertical layout, with the page frame above a
 * footer whose controls sit at fixed pixel positions. Each footer control gets its look from
 * render-data strings in dynamic properties, and a "target" property string names what it drives.
 * The anonymous-namespace helpers build the fonts, the shared button settings and the
 * square-button render strings. setupUi creates every widget, then calls retranslateUi, which
 * dereferences those widgets, and finally connects slots by object name, so the object names
 * matter.
 */
#include "Ui_BrevandoMainFrame.h"

#include "MultiPurposeDisplay.h"
#include "qxButton.h"
#include "qxFrame.h"

#include <QCoreApplication>
#include <QVariant>
#include <QVBoxLayout>

namespace {

// A pointSize of 0 or less keeps the default size, and a negative weight leaves both weight and
// boldness alone; arial(0, -1, true) therefore changes only the family and antialiasing. A weight
// above 50 counts as bold, so 75 is bold and 50 is not.
QFont arial(int pointSize, int weight, bool antialiased)
{
    QFont font;
    font.setFamily(QStringLiteral("Arial"));
    if (pointSize > 0)
        font.setPointSize(pointSize);
    if (weight >= 0) {
        font.setBold(weight > 50);
        font.setWeight(weight);
    }
    if (antialiased)
        font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

// Creates the button as a child of the footer with its name, geometry and target string; the
// caller sets checkability and render data.
qxPushButton* footerButton(QWidget* footer, const char* name, QRect geometry, const char* target)
{
    auto* button = new qxPushButton(footer);
    button->setObjectName(QLatin1String(name));
    button->setGeometry(geometry);
    button->setAutoExclusive(false);
    button->setProperty("target", QString::fromLatin1(target));
    return button;
}

// The multi-argument arg() fills %1 (image file), %2 (text) and %3 (colour) in one pass. For
// example, ("ButtonSquareOn.png", ">", "0xff2a4114") yields png/Footer/ButtonSquareOn.png, text
// ">" and that colour.
QString squareButton(const char* image, const char* text, const char* colour)
{
    return QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Footer/%1;pixmapAlignment[Alignment]=Center;"
                          "text[QString]=%2;textOffset[QPoint]=0 -1;textAlignment[Alignment]=Center;"
                          "textColor[QColor]=%3;")
        .arg(QLatin1String(image), QLatin1String(text), QLatin1String(colour));
}

} // namespace

void Ui_BrevandoMainFrame::setupUi(QWidget* mainFrame)
{
    // A name the caller already gave is kept; connectSlotsByName relies on the names.
    if (mainFrame->objectName().isEmpty())
        mainFrame->setObjectName(QStringLiteral("BrevandoMainFrame"));
    mainFrame->resize(860, 488);
    vboxLayout = new QVBoxLayout(mainFrame);
    vboxLayout->setSpacing(0);
    vboxLayout->setContentsMargins(0, 0, 0, 0);
    vboxLayout->setObjectName(QStringLiteral("vboxLayout"));
    PageFrame = new qxFrame(mainFrame);
    PageFrame->setObjectName(QStringLiteral("PageFrame"));
    vboxLayout->addWidget(PageFrame);
    Footer = new qxFrame(mainFrame);
    Footer->setObjectName(QStringLiteral("Footer"));
    // The footer stays between 27 and 36 pixels high and is unbounded in width, so the page frame
    // takes the remaining height.
    Footer->setMinimumSize(QSize(0, 27));
    Footer->setMaximumSize(QSize(16777215, 36));
    Footer->setProperty("renderData",
                        QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Footer/FooterFramewithFrame.png;"));
    Footer->setProperty("render2Data",
                        QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Footer/"
                                       "FooterFramewithFrameNoBrowser.png;drawIntensity[int]=0;"
                                       "pixmapAlignment[Alignment]=Center;"));
    vboxLayout->addWidget(Footer);

    SetupPage = footerButton(Footer, "SetupPage", QRect(527, 7, 57, 21), "./TL_Controller/SetupPage");
    SetupPage->setCheckable(true);
    SetupPage->setProperty("renderOffData",
                           QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Footer/SetupOff.png;"));
    SetupPage->setProperty("renderOnData",
                           QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Footer/SetupOn.png;"));

    MultiDisplay = new MultiPurposeDisplay(Footer);
    MultiDisplay->setObjectName(QStringLiteral("MultiDisplay"));
    // Same rectangle as PatchName; PatchName is created later, so as a later sibling it stacks
    // above the display.
    MultiDisplay->setGeometry(QRect(334, 8, 193, 20));
    MultiDisplay->setFont(arial(0, -1, true));
    MultiDisplay->setProperty("renderData", QStringLiteral("#OBJECT#RenderData:pixmapOffset[QPoint]=7 4;"
                                                           "textAlignment[Alignment]=Center;textColor[QColor]=0xff9bdf11;"));
    MultiDisplay->setProperty("render2Data",
                              QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Footer/MPDBackground.png;"
                                             "bumpLeft[int]=10;bumpRight[int]=10;"));

    PresetSave = footerButton(Footer, "PresetSave", QRect(247, 7, 41, 21), "./BrevandoController/SavePatch");
    PresetSave->setFixedSize(41, 21);
    PresetSave->setFont(arial(8, -1, false));
    PresetSave->setCheckable(false);
    PresetSave->setChecked(false);
    PresetSave->setProperty("renderOffData",
                            QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Footer/ButtonSaveOff.png;"
                                           "pixmapAlignment[Alignment]=Center;text[QString]=Save;"
                                           "textAlignment[Alignment]=Center;textColor[QColor]=0xffa8a8a8;"));
    PresetSave->setProperty("renderOnData",
                            QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/Footer/ButtonSaveOn.png;"
                                           "pixmapAlignment[Alignment]=Center;text[QString]=Save;"
                                           "textAlignment[Alignment]=Center;textColor[QColor]=0xff2c2c2c;"));

    PresetLeft = footerButton(Footer, "PresetLeft", QRect(288, 7, 22, 21), "./BrevandoController/PresetLeft");
    PresetRight = footerButton(Footer, "PresetRight", QRect(310, 7, 23, 21), "./BrevandoController/PresetRight");
    // The geometry from footerButton is pinned as the fixed size, 22x21 for the left button and
    // 23x21 for the right.
    for (auto [button, text] : {std::pair{PresetLeft, "<"}, std::pair{PresetRight, ">"}}) {
        button->setFixedSize(button->size());
        button->setFont(arial(13, 75, false));
        button->setCheckable(false);
        button->setChecked(false);
        button->setProperty("renderOffData", squareButton("ButtonSquareOff.png", text, "0xff9d9d9d"));
        button->setProperty("renderOnData", squareButton("ButtonSquareOn.png", text, "0xff2a4114"));
    }

    // A plain frame at the footer's right edge, carrying only a target and no render data.
    qxFrame_2 = new qxFrame(Footer);
    qxFrame_2->setObjectName(QStringLiteral("qxFrame_2"));
    qxFrame_2->setGeometry(QRect(768, 2, 87, 31));
    qxFrame_2->setProperty("target", QStringLiteral("./TL_Controller/ShowVersion"));

    PatchName = footerButton(Footer, "PatchName", QRect(334, 8, 193, 20),
                             "../Brevando/user:3000|./BrevandoController/OpenPatchMenu");
    PatchName->setFont(arial(9, 50, true));
    // The same string goes to both states, so the name button looks the same checked or not.
    const QString patchName = QStringLiteral(
        "#OBJECT#RenderData:pixmapAnimation[QString]=png/Footer/MPDBackground.png;bumpLeft[int]=10;"
        "bumpRight[int]=10;bumpShrink[QSize]=-1 -1;text[QString]=Default;textAlignment[Alignment]=Center;"
        "textColor[QColor]=0xff9bdf11;");
    PatchName->setProperty("renderOffData", patchName);
    PatchName->setProperty("renderOnData", patchName);

    // Must follow the widget creation above, since retranslateUi dereferences the buttons.
    retranslateUi(mainFrame);
    QMetaObject::connectSlotsByName(mainFrame);
}

// Can run again to reapply the texts in the "BrevandoMainFrame" context; before setupUi the button
// members are still nullptr. PatchName's tooltip is set to an empty string.
void Ui_BrevandoMainFrame::retranslateUi(QWidget* mainFrame)
{
    mainFrame->setWindowTitle(QCoreApplication::translate("BrevandoMainFrame", "Form"));
    PresetSave->setToolTip(QCoreApplication::translate("BrevandoMainFrame", "Save Setting (Shift-click to overwrite)"));
    PresetLeft->setToolTip(QCoreApplication::translate("BrevandoMainFrame", "Previous preset"));
    PresetRight->setToolTip(QCoreApplication::translate("BrevandoMainFrame", "Next preset"));
    PatchName->setToolTip(QString());
}

/*
 * Implements the page shown when the content file can't be found. setupUi builds a framed box
 * whose Label carries three render strings (heading, file request, folder). setController fills
 * the file name into the request and shows the stored folder, and browse or
 * onContentFolderSelected let the user pick another. A picked folder goes through setLocation and,
 * 100 ms later, locationUpdated, which offers it to the controller's content interface. Only an
 * accepted folder is saved to QSettings and makes the controller activate its default page, which
 * deletes this page; the footer stays disabled from setController until the destructor.
 */
#include "MissingContentPage.h"

#include "StringifyData.h"
#include "TessalineContentInterface.h"
#include "TessalineController.h"
#include "qxButton.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QSettings>
#include <QSpacerItem>
#include <QTimer>

namespace {
// Settings key used when there is no content interface or its key is empty.
const QString kDefaultKey = QStringLiteral("ContentLocation");

// Builds a render string with only a text entry; the text is escaped with escapeStringifyValue,
// which textOf undoes when reading it back.
QString textEntry(const QString& text)
{
    return QStringLiteral("#OBJECT#RenderData:text[QString]=") + escapeStringifyValue(text) + QLatin1Char(';');
}

// The text entry of a layer string, unescaped.
QString textOf(const QString& layer)
{
    const QString key = QStringLiteral("text[QString]=");
    const int from = layer.indexOf(key);
    if (from < 0)
        return QString();
    const int start = from + key.size();
    // The value runs from after the key to the next ';', or to the end when there is none; e.g.
    // "...text[QString]=ABC;textAlignment..." gives "ABC".
    const int end = layer.indexOf(QLatin1Char(';'), start);
    return unescapeStringifyValue(layer.mid(start, end < 0 ? -1 : end - start));
}

// The creator that registerMissingContentPage hands to PageFactory.
Page* createMissingContentPage(QWidget* parent) { return new MissingContentPage(parent); }
} // namespace

void Ui_MissingContent::setupUi(qxFrame* page)
{
    if (page->objectName().isEmpty())
        page->setObjectName(QStringLiteral("MissingContent"));
    page->resize(694, 434);
    gridLayout = new QGridLayout(page);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    // Spacers in rows 0 and 3 and columns 0 and 2 keep the framed box centred in cell (1,1), which
    // spans two rows.
    gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 0, 1, 1, 1);
    gridLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 0, 1, 1);
    qxFrame_1 = new qxFrame(page);
    qxFrame_1->setObjectName(QStringLiteral("qxFrame_1"));
    qxFrame_1->setMinimumSize(QSize(450, 300));
    QFont frameFont;
    frameFont.setFamily(QStringLiteral("Arial"));
    qxFrame_1->setFont(frameFont);
    qxFrame_1->setProperty(
        "renderData", QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/DialogBackground.png;"
                                     "bumpLeft[int]=27;bumpTop[int]=27;bumpRight[int]=27;bumpBottom[int]=27;"
                                     "colorTL[QColor]=0xffbbff00;colorBR[QColor]=0xffbbff00;"));
    Label = new qxFrame(qxFrame_1);
    Label->setObjectName(QStringLiteral("Label"));
    Label->setGeometry(QRect(33, 81, 383, 83));
    Label->setMinimumSize(QSize(0, 33));
    QFont labelFont;
    labelFont.setFamily(QStringLiteral("Arial"));
    labelFont.setPointSize(10);
    labelFont.setBold(true);
    labelFont.setWeight(75);
    labelFont.setStyleStrategy(QFont::PreferAntialias);
    Label->setFont(labelFont);
    // renderData is the heading, render2Data the request whose %s setController replaces,
    // render3Data the folder that setLocation replaces.
    Label->setProperty("renderData",
                       QStringLiteral("#OBJECT#RenderData:text[QString]=THE FACTORY CONTENT WAS NOT FOUND:;"
                                      "textAlignment[Alignment]=TopCenter;textColor[QColor]=0xffdcdcdc;"));
    Label->setProperty("render2Data",
                       QStringLiteral("#OBJECT#RenderData:text[QString]=PLEASE LOCATE THE CONTENT FILE \"%s\";"
                                      "textAlignment[Alignment]=BottomCenter;textColor[QColor]=0xffdcdcdc;"));
    Label->setProperty("render3Data",
                       QStringLiteral("#OBJECT#RenderData:text[QString]=c:/test/blah;textAlignment[Alignment]=Center;"
                                      "textColor[QColor]=0xffdcdcdc;"));
    browseButton = new qxPushButton(qxFrame_1);
    browseButton->setObjectName(QStringLiteral("browseButton"));
    browseButton->setGeometry(QRect(175, 194, 100, 25));
    browseButton->setMinimumSize(QSize(100, 0));
    browseButton->setProperty(
        "renderOffData",
        QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/SetupPageButtonOff.png;"
                       "pixmapAlignment[Alignment]=Center;text[QString]=Browse;textAlignment[Alignment]=Center;"));
    browseButton->setProperty(
        "renderOnData",
        QStringLiteral("#OBJECT#RenderData:pixmapAnimation[QString]=png/SetupPageButtonOn.png;"
                       "pixmapAlignment[Alignment]=Center;text[QString]=Browse;textAlignment[Alignment]=Center;"
                       "textColor[QColor]=0xff323232;"));
    gridLayout->addWidget(qxFrame_1, 1, 1, 2, 1);
    gridLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 2, 2, 1, 1);
    gridLayout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding), 3, 1, 1, 1);
    retranslateUi(page);
    QMetaObject::connectSlotsByName(page);
}

void Ui_MissingContent::retranslateUi(qxFrame* page)
{
    page->setWindowTitle(QCoreApplication::translate("MissingContent", "Content Missing"));
}

MissingContentPage::FolderChooser& MissingContentPage::folderChooser()
{
    // Function-local static, built on the first call; a test can assign another chooser through
    // the returned reference, and browse uses whatever it holds.
    static FolderChooser chooser = [](QWidget* parent, const QString& caption, const QString& start) {
        return QFileDialog::getExistingDirectory(parent, caption, start, QFileDialog::ShowDirsOnly);
    };
    return chooser;
}

MissingContentPage::MissingContentPage(QWidget* parent) : FullScreenPage(parent)
{
    setupUi(this);
    connect(browseButton, &QPushButton::clicked, this, &MissingContentPage::browse);
    fade.setEasingCurve(QEasingCurve::OutCurve);
    connect(&fade, &QTimeLine::valueChanged, this, &MissingContentPage::onTimeLine);
}

MissingContentPage::~MissingContentPage()
{
    // Re-enables the footer that setController disabled.
    if (controller && controller->footerWidget)
        controller->footerWidget->setEnabled(true);
    delete folderDialog;
}

void MissingContentPage::setController(CTessalineController* c)
{
    controller = c;
    if (controller && controller->footerWidget)
        controller->footerWidget->setEnabled(false);
    // The request is read back from the label and rewritten only when a %s was replaced, so a
    // second call finds none and leaves the label as it is.
    const QString request = textOf(Label->render2Data());
    QString named = request;
    named.replace(QStringLiteral("%s"), kContentFile, Qt::CaseSensitive);
    if (named != request)
        Label->setProperty("render2Data", textEntry(named));
    // Must follow the controller assignment, since contentLocationKey asks the controller's
    // content interface for the key; with nothing stored the default folder is shown.
    setLocation(QSettings().value(contentLocationKey(), defaultFolder()).toString());
}

QString MissingContentPage::contentLocationKey() const
{
    if (controller && controller->contentInterface) {
        const QString key = controller->contentInterface->settingsKey();
        if (!key.isEmpty())
            return key;
    }
    return kDefaultKey;
}

QString MissingContentPage::defaultFolder() const { return programFilesFolder() + QStringLiteral("/Brisvale"); }

void MissingContentPage::setLocation(const QString& path)
{
    location = path;
    // The path is elided in the middle to the label's width, keeping both ends of a long path
    // visible; location is stored even when the shown text is unchanged, but the property is only
    // rewritten when that text differs.
    const QString shown = QFontMetrics(Label->font()).elidedText(path, Qt::ElideMiddle, Label->width());
    if (shown == shownLocation)
        return;
    shownLocation = shown;
    Label->setProperty("render3Data", textEntry(shown));
}

void MissingContentPage::browse()
{
    // The dialog starts at the stored folder, or the default one when nothing is stored.
    QDir dir(QSettings().value(contentLocationKey(), defaultFolder()).toString());
    // At most nine cdUp attempts while the folder is missing and its path has at least four
    // characters; a folder that still doesn't exist is replaced by the default folder.
    for (int i = 0; i < 9 && !dir.exists() && dir.path().size() >= 4; ++i)
        dir.cdUp();
    if (!dir.exists())
        dir.setPath(defaultFolder());
    const QString chosen = folderChooser()(this, QStringLiteral("Choose Content Location"), dir.path());
    // An empty result means the dialog was cancelled; nothing changes.
    if (chosen.isEmpty())
        return;
    setLocation(chosen);
    // locationUpdated can make the controller delete this page, so it runs from a deferred single
    // shot rather than inside the click handler; with this page as context the call is dropped if
    // the page is gone.
    applyLater();
}

void MissingContentPage::onContentFolderSelected()
{
    // Needs a dialog with at least one selected entry; the first one is taken.
    if (!folderDialog || folderDialog->selectedFiles().isEmpty())
        return;
    const QString chosen = folderDialog->selectedFiles().first();
    if (chosen.isEmpty())
        return;
    setLocation(chosen);
    applyLater();
}

void MissingContentPage::applyLater() { QTimer::singleShot(100, this, &MissingContentPage::locationUpdated); }

void MissingContentPage::locationUpdated()
{
    // Without a controller or content interface the folder counts as accepted; otherwise the
    // interface decides, given the path with a trailing '/', e.g. "D:/Content" is offered as
    // "D:/Content/" but saved without the slash.
    const bool accepted = !controller || !controller->contentInterface
                          || controller->contentInterface->setContentLocation(location + QLatin1Char('/'));
    // A rejected folder is not saved and the page stays, still showing it.
    if (!accepted)
        return;
    QSettings().setValue(contentLocationKey(), location);
    // The controller deletes this page.
    if (controller)
        controller->activate(CTessalineController::kDefaultPage);
}

// Slot 0 holds the unaltered background; slot 1 holds the picture faded in by the time line.
void MissingContentPage::setUnalteredBackground(QImage px) { insertPicture(0, px); }

void MissingContentPage::setBackground(QImage px)
{
    // Each new background restarts the one-second fade; onTimeLine hands each eased value to
    // fadeSharpPicture.
    fade.start();
    insertPicture(1, px);
}

void MissingContentPage::onTimeLine(qreal value) { fadeSharpPicture(value); }

void registerMissingContentPage()
{
    // The static local registers on the first call only; later calls do nothing.
    static const PageFactory::Registrar registrar(CTessalineController::kMissingContentPage.toStdString(),
                                                  &createMissingContentPage);
    (void)registrar;
}

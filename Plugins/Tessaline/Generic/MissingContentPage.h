#pragma once
#include "TessalinePage.h"

#include <QString>
#include <QTimeLine>

#include <functional>

class QFileDialog;
class QGridLayout;
class qxPushButton;

// The form of the missing-content dialog: a framed box with the three-line
// Label (heading, file request, folder) and the Browse button.
class Ui_MissingContent {
public:
    void setupUi(qxFrame* page);
    void retranslateUi(qxFrame* page);

    QGridLayout* gridLayout = nullptr;
    qxFrame* qxFrame_1 = nullptr;
    qxFrame* Label = nullptr;
    qxPushButton* browseButton = nullptr;
};

// Covers the editor when the content file is not in the configured folder:
// names the file, shows the folder and lets the user pick another, which the
// controller's content interface tries; an accepted folder is stored under
// the interface's settings key and the default page returns. The footer is
// disabled while the page lives. GUI thread.
class MissingContentPage : public FullScreenPage, public SetControllerInterface, public Ui_MissingContent {
    Q_OBJECT
public:
    static inline const QString kContentFile = QStringLiteral("Brevando.big");

    // The folder dialog: (parent, caption, start folder) → chosen folder, empty when cancelled.
    using FolderChooser = std::function<QString(QWidget*, const QString&, const QString&)>;
    // Qt's directory dialog unless a test replaces it.
    static FolderChooser& folderChooser();

    explicit MissingContentPage(QWidget* parent = nullptr);
    ~MissingContentPage() override;

    void setController(CTessalineController* controller) override;
    QString contentLocationKey() const;
    void setLocation(const QString& path);
    const QString& getLocation() const { return location; }
    QTimeLine& timeLine() { return fade; }

public Q_SLOTS:
    void browse();
    void locationUpdated();
    void onTimeLine(qreal value);
    void setBackground(QImage px) override;
    void setUnalteredBackground(QImage px) override;
    void onContentFolderSelected();

private:
    QString defaultFolder() const;
    void applyLater();

    QString location;
    CTessalineController* controller = nullptr;
    QTimeLine fade{1000};
    QFileDialog* folderDialog = nullptr;
    QString shownLocation;
};

// Registers the page's creator under "MissingContentPage" (once per process).
void registerMissingContentPage();

#pragma once
#include "TessalinePage.h"

#include <QTimeLine>

class QLabel;
class qxPoti;
class qxPushButton;

// The setup page's form: Eco Mode, Max Polyphony and the MIDI-assignment
// file buttons in one box, with the close button.
class Ui_SetupPage {
public:
    void setupUi(QWidget* page);
    void retranslateUi(QWidget* page);

    qxFrame* Background = nullptr;
    qxFrame* Box1 = nullptr;
    qxFrame* Line = nullptr;
    qxPushButton* EcoMode = nullptr;
    QLabel* Eco_label = nullptr;
    QLabel* MP_label = nullptr;
    qxPoti* paramGlideTime = nullptr;
    qxPushButton* leaveSetupPage = nullptr;
    qxFrame* Line_2 = nullptr;
    QLabel* CCLabel = nullptr;
    qxPushButton* saveButton = nullptr;
    qxPushButton* loadButton = nullptr;
    qxPushButton* resetButton = nullptr;
};

// The piano's setup page, over the whole page area: the picture of the page
// it covers, fading from sharp to blurred in one second. GUI thread.
class SetupPage : public FullScreenPage, public Ui_SetupPage {
    Q_OBJECT
public:
    explicit SetupPage(QWidget* parent = nullptr);

    QTimeLine& timeLine() { return fade; }

public Q_SLOTS:
    void onTimeLine(qreal value);
    void setBackground(QImage px) override;
    void setUnalteredBackground(QImage px) override;

private:
    QTimeLine fade{1000};
};

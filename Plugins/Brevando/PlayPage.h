#pragma once
#include "TessalinePage.h"

class QLabel;
class qxKeyboardDisplay;
class qxMultiStateButton;
class qxPixelSwitch;
class qxPoti;

// The play page's form: background, logo, keyboard, loading bar, the Level,
// Dynamic Response and Room Mix knobs, the Model and Room switches, the
// Tuning button and their lettered labels.
class Ui_PlayPage {
public:
    void setupUi(QWidget* page);
    void retranslateUi(QWidget* page);

    qxFrame* Background = nullptr;
    QLabel* LogoLabel = nullptr;
    qxKeyboardDisplay* Keyboard = nullptr;
    qxPoti* Level = nullptr;
    QLabel* LevelLabel = nullptr;
    QLabel* MinLevelLabel = nullptr;
    QLabel* MaxLevelLabel = nullptr;
    qxPoti* DynResponse = nullptr;
    QLabel* DynRespLabel = nullptr;
    QLabel* DynResp2Label = nullptr;
    QLabel* MinLabel = nullptr;
    QLabel* MaxLabel = nullptr;
    qxMultiStateButton* Tuning = nullptr;
    QLabel* TunScLabel = nullptr;
    QLabel* TunSc2Label = nullptr;
    QLabel* StretchedLabel = nullptr;
    QLabel* EqualLabel = nullptr;
    qxFrame* StatusBar = nullptr;
    qxPixelSwitch* Model = nullptr;
    QLabel* ModelLabel = nullptr;
    QLabel* AtmoLabel = nullptr;
    QLabel* SoftLabel = nullptr;
    QLabel* BalladLabel = nullptr;
    QLabel* RealLabel = nullptr;
    QLabel* BrightLabel = nullptr;
    QLabel* HardLabel = nullptr;
    QLabel* DanceLabel = nullptr;
    qxPixelSwitch* Room = nullptr;
    QLabel* RoomLabel = nullptr;
    QLabel* SoftRoomLabel = nullptr;
    QLabel* BrightRoomLabel = nullptr;
    QLabel* StudioRoomLabel = nullptr;
    QLabel* ChamberRoomLabel = nullptr;
    QLabel* HallRoomLabel = nullptr;
    QLabel* AmbientRoomLabel = nullptr;
    qxPoti* Mix = nullptr;
    QLabel* MixLabel = nullptr;
    QLabel* MinMixLabel = nullptr;
    QLabel* MaxMixLabel = nullptr;
};

// The piano's main page. Labels set in the form's lettering typeface show
// their pre-rendered images instead ("@2x" ones on dense screens). GUI thread.
class PlayPage : public Page, public Ui_PlayPage {
    Q_OBJECT
public:
    static inline const QString kLabelFamily = QStringLiteral("Trajan Pro");

    explicit PlayPage(QWidget* parent = nullptr);

    // The resource of a label's image at a device pixel ratio.
    static QString labelImagePath(const QString& labelName, qreal devicePixelRatio);
};

#pragma once
#include <QString>

// A DSP's content folder, as the missing-content page sets it: the product
// tries a folder and names the settings key under which it is stored.
class TessalineContentInterface {
public:
    virtual ~TessalineContentInterface() = default;
    // True when the folder holds the product's content and was taken.
    virtual bool setContentLocation(QString folder) = 0;
    virtual QString settingsKey() const { return QStringLiteral("ContentLocation"); }
};

// The program-files folder: $ProgramFiles with "\" turned into "/", else
// "/opt"; never with a final "/".
QString programFilesFolder();

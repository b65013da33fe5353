#pragma once
#include "zelLogging.h"
#include "zelPluginInterfaces.h"

#include <QString>

#include <cstdint>

// Writes a debug stream only for loggers the user's settings switch on:
// the settings key "log/" + the logger's name holds the stream's prefix text.
class CTessalineLoggerRegistry : public zel::LoggerRegistry {
public:
    // Null when the key is absent or its value is empty.
    zel::IDebugStream* createStream(int64_t key) override;
};

// The process-wide init object of every instrument of the family: starts the
// signal kit, reads the plug-in configuration and installs the logger
// registry. Answers 1004 with the plug-in information. UI thread.
class CTessalineInitObject : public zelPlugin::CInitObject, public zelPlugin::IRTASPluginInfoInterface {
public:
    struct PluginInfo {
        int32_t productId;
        int32_t vendorId;
        int32_t productVersion;
        int32_t productCategory;
        int32_t inputStemFormat;
        int32_t outputStemFormat;
        int32_t sidechainStemFormat;
        int32_t numMidiChannels;
        char auxOutputs[128];
        char productNames[64];
        char vendorNames[64];
        char auxOutputNames[1024];
        int32_t features;
    };

    CTessalineInitObject();
    ~CTessalineInitObject() override;
    CTessalineInitObject(const CTessalineInitObject&) = delete;
    CTessalineInitObject& operator=(const CTessalineInitObject&) = delete;

    // True when the "RTAS" section was found and read; it also names the
    // settings store. Without it the record is left as it was.
    bool readPluginConfig(const QString& path);
    const PluginInfo& getInfo() const { return info; }

    // zelPlugin::IRTASPluginInfoInterface
    const char* getVendorName() override { return info.vendorNames; }
    int32_t getVendorId() override { return info.vendorId; }
    const char* getProductName() override { return info.productNames; }
    int32_t getProductId() override { return info.productId; }
    int32_t getProductVersion() override { return info.productVersion; }
    int32_t getProductCategory() override { return info.productCategory; }
    int32_t getInputStemFormat() override { return info.inputStemFormat; }
    int32_t getOutputStemFormat() override { return info.outputStemFormat; }
    int32_t getSidechainStemFormat() override { return info.sidechainStemFormat; }
    const char* getAuxOutputNames() override { return info.auxOutputNames; }
    int32_t getNumMidiChannels() override { return info.numMidiChannels; }
    const char* getAuxOutputs() override { return info.auxOutputs; }
    int32_t getFeatures() override { return info.features; }

    static PluginInfo defaultInfo();

private:
    PluginInfo info;
};

// Registers the family's compiled-in resources; static libraries drop
// their initialisers, so the init object and tests call this.
void registerTessalineResources();
// Copies text into a buffer of size bytes, cut on a UTF-8 boundary, always terminated.
void copyUtf8(char* buffer, size_t size, const QByteArray& text);

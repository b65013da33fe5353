# Sources that compile on their own in a unity build: file-local names they
# share with a neighbour, or a using-directive that would reach the next file.
set(ZEL_UNITY_ALONE
  Apps/Tolvane/Vst2PluginInstance.cpp
  # These two see zelLfo.h's struct Lfo (through Q2Patch.h); the LFO effects'
  # LfoPhase.h declares a namespace Lfo.
  Libs/engine/effects/ParametricEQ.cpp
  Libs/engine/effects/UtilityEffects.cpp
  # Repeats ChordProcessor.cpp's file-local queue constants and owner enum.
  Libs/engine/sequencers/ChordProcessorPlayback.cpp
  Plugins/Pellory/files/StreamSegment.cpp
  Plugins/Pellory/files/ZelFile.cpp
  Plugins/Pellory/util/KontaktProgram.cpp
  Plugins/Pellory/util/RexProgram.cpp
  Plugins/Pellory/util/TalmaroPatch.cpp
  Plugins/Pellory/util/TalmaroProgram.cpp
  Plugins/Tessaline/Generic/TessalineController.cpp
  Plugins/Tessaline/Generic/TessalineDSP.cpp
  qxRTAS/qxQtGUI/qxApplication.cpp
  qxRTAS/qxQtGUI/qxPoti.cpp
  tests/Apps/Tolvane/editor_test.cpp
  tests/Apps/Tolvane/midifeed_test.cpp
  tests/Plugins/Pellory/dsp/cellprefetch_test.cpp
  tests/Plugins/Pellory/dsp/cellslices_test.cpp
  tests/Plugins/Pellory/dsp/cellstates_test.cpp
  tests/Plugins/Pellory/dsp/cellwindow_test.cpp
  tests/Plugins/Pellory/dsp/framereaders_test.cpp
  tests/Plugins/Pellory/dsp/layoutswitches_test.cpp
  tests/Plugins/Pellory/dsp/partialrenderers_test.cpp
  tests/Tessaline/blur_test.cpp
  tests/engine/effects/modulation_frame_test.cpp
  tests/engine/midi/models/drummodels_test.cpp
  tests/engine/sequencers/chordprocessor_models_test.cpp
  tests/engine/sequencers/monopianoroll_models_test.cpp
  tests/engine/sequencers/polyphraseseq_models_test.cpp
  tests/engine/sequencers/simpledrumseq_models_test.cpp
  tests/pruvLib/trackdoc_test.cpp
)

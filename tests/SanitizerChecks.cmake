# The tests the sanitizer pass of scripts/test builds and runs again, as
# regular expressions over the test file's path below tests/. A test file
# that matches gets the label and joins the build target of its pass:
#   thread  (ThreadSanitizer, target zel_checked_thread): every real-time
#           building block and every test that runs a second thread;
#   memory  (AddressSanitizer + UndefinedBehaviorSanitizer, target
#           zel_checked_memory): every reader of outside input (files,
#           XML, host state, MIDI and SysEx, typed text).
# A new primitive or reader adds its test file here.
set(ZEL_CHECKED_thread
  "^core/realtime/"
  "^engine/(assignment|contentpool|instance|midipart|patch|patchmidi)_test"
  "^engine/sequencers/handover_test"
  "^engine/sequencers/(drumplayer|phraseplayer|monostep|monostep_editor)_test"
  "^engine/effects/modulation_modules_test"
  "^engine/effects/drive_in_patch_test"
  "^engine/players/sampler/sampler_test"
  "^engine/synths/(physicalmodel|scratcher|tonewheelorgan)_test"
  "^engine/synths/drumsynth_test"
  "^Plugins/Pellory/files/(deferreddeletion|streamcache|streamsegment|streamingthread|streamend2end|streamcoldstart|loaderthread)_test"
  "^engine/effects/delays_in_patch_test"
  "^engine/effects/eqdynamics_inpatch_test"
  "^engine/effects/multitap_(in_patch|surround)_test"
  "^engine/effects/filter_tap_delay_test"
  "^engine/effects/reverbs_in_patch_test"
  "^engine/effects/voice_pitch_rhythm/(voice_modules_in_patch|pitchshifter)_test"
  "^pruvLib/(.*/)?(audiofactory|errorlog|librarycontext|libraryhelpers|markerlist|memoryfile|refcount|volumecurve|volumepanmarkers)_test"
  "^Tessaline/routerthreads_test"
  "^Plugins/Pellory/util/embeddedprogram_test"
  "^Plugins/Pellory/dsp/prosamplerpart_test"
  "^Plugins/Pellory/dsp/cellprefetch_test"
  "^Tessaline/(routerthreads|assignmentthreads|presetcontroller)_test"
  "^engine/effects/utility_inpatch_test"
  "^engine/sequencers/polyphraseseq_realtime_test"
  "^Plugins/Pellory/dsp/(samplervoice|voicecontrol)_test"
  "^Tessaline/(routerthreads|assignmentthreads|presetcontroller|blur|keyboardcontroller)_test"
  "^engine/effects/voice_pitch_rhythm/rhythm_modules_in_patch_test"
  "^engine/synths/vocalsynth_test"
  "^engine/sequencers/loopautomator_realtime_test"
)
set(ZEL_CHECKED_memory
  "^Apps/Dorv/dorvDoc/(celldoc|cellfolder|qeltprogram|qeltprogramlist)_test"
  "^core/(xml|parametertypes|sharedtypes|sharedtypes_extra)_test"
  "^engine/players/files/"
  "^engine/(contentpool|instance|midipart|patchmidi|patchstate|patchxml)_test"
  "^engine/modulation/lfo_test"
  "^engine/effects/drive_in_patch_test"
  "^Plugins/Pellory/files/(streamsegment|streamend2end)_test"
  "^engine/effects/eqdynamics_inpatch_test"
  "^engine/effects/voice_pitch_rhythm/(voice_modules_in_patch|harmonizer)_test"
  "^engine/sequencers/midifile(reader|writer)_test"
  "^engine/sequencers/(drumplayer|phraseplayer|monostep|monostep_editor)_test"
  "^engine/players/sampler/sampler_test"
  "^engine/synths/(physicalmodel|scratcher|tonewheelorgan)_test"
  "^engine/synths/drum(dsp|kick)_test"
  "^engine/synths/drumsynth_test"
  "^pruvLib/(.*/)?(audiofactory|clipxml|displayfile|documentxml|memoryfile|trackdoc)_test"
  "^Tessaline/(config|dsp|plugin|assignments|presetcontroller|editor|pagecontroller|blur)_test"
  "^zelPresetBrowser/(settingsfile|presetbrowser)_test"
  "^pruvLib/(.*/)?(audiofactory|clipcommandlog|clipxml|displayfile|documentxml|memoryfile|trackdoc)_test"
  "^Tessaline/(config|dsp|plugin)_test"
  "^Plugins/Pellory/files/(archive|chunkparser|compressedfile|interop|samplechunks|samplefile)_test"
  "^Plugins/Pellory/files/programfiletype_test"
  "^Plugins/Pellory/util/(embeddedprogram|sampleconversion|foreignprograms)_test"
  "^Plugins/Pellory/dsp/prosampler(part|parameters)_test"
  "^Plugins/Pellory/dsp/(cellwindow|cellstates|cellslices|cellprefetch)_test"
  "^engine/effects/(audio_recorder|convolution_leslie|utility_inpatch)_test"
  "^engine/sequencers/polyphraseseq_(edit|params|state)_test"
  "^engine/effects/voice_pitch_rhythm/rhythm_modules_in_patch_test"
  "^engine/players/analysis/warpmap_groove_test"
  "^engine/synths/(bassvocal_modules|basslinemkii|vocalsynth)_test"
  "^engine/sequencers/loopautomator_(state|edit)_test"
)
set(ZEL_CHECK_KINDS thread memory)

# The tests the sanitizer passes of scripts/test build and run again, as
# regular expressions over the test file's path below tests/. A build
# configured with ZEL_CHECK_KIND=<kind> compiles only the matching files of
# each test folder into that folder's executable, labelled "checked:<kind>"
# (target zel_tests):
#   thread  (ThreadSanitizer): every real-time building block and every test
#           that runs a second thread;
#   memory  (AddressSanitizer + UndefinedBehaviorSanitizer): every reader of
#           outside input (files, XML, host state, MIDI and SysEx, typed text).
# A new primitive or reader adds its test file here.
set(ZEL_CHECKED_thread
  "^core/realtime/"
  "^engine/(assignment|contentpool|instance|midipart|patch)_test"
  "^engine/sequencers/handover_test"
  "^engine/sequencers/(drumplayer|phraseplayer|monostep)_test"
  "^engine/effects/modulation_modules_test"
  "^engine/effects/drive_in_patch_test"
  "^engine/players/sampler/sampler_test"
  "^engine/players/slices/slicelist_threads_test"
  "^engine/players/slices/sliceplayer_input_test"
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
  "^engine/effects/dynamics_handover_test"
  "^engine/sequencers/polyphraseseq_realtime_test"
  "^Plugins/Pellory/dsp/(samplervoice|voicecontrol)_test"
  "^Plugins/Pellory/dsp/(notehandling|programloading|programstreaming)_test"
  "^Plugins/Pellory/dsp/modmatrixhandover_test"
  "^Apps/Dorv/dorvDoc/mergedsegment_test"
  "^Tessaline/(routerthreads|assignmentthreads|presetcontroller|blur|keyboardcontroller)_test"
  "^engine/effects/voice_pitch_rhythm/rhythm_modules_in_patch_test"
  "^engine/synths/vocalsynth_test"
  "^engine/synths/synthrandomizers_test"
  "^engine/sequencers/simpledrumseq_realtime_test"
  "^engine/sequencers/loopautomator_realtime_test"
  "^engine/players/stretcher/stretcher_controls_test"
  "^engine/sequencers/chorddetection_test"
  "^engine/sequencers/chordprocessor_edit_test"
  "^piano/pianoplay_test"
  "^engine/sequencers/rexplayer_realtime_test"
  "^engine/sequencers/rexplayer_test"
  "^engine/sequencers/sliceseq_realtime_test"
  "^engine/modulation/lfo_test"
  "^engine/sequencers/monopianoroll_realtime_test"
  "^Brevando/(realtime|sound)_test"
  "^formats/(lifecycle|processing)_test"
)
# In these files most tests run on one thread, where the thread checks have
# nothing to find: the thread pass runs only the tests named after the file
# (relative to tests/). A test added to one of them that runs a second thread
# (or starts the engine's loader or streaming threads) adds its name here.
set(ZEL_CHECKED_thread_TESTS
  "engine/synths/drumsynth_test.cpp DrumSynth.KitLoadsAndShadowWorkWhileNotesPlay"
  "engine/synths/tonewheelorgan_test.cpp TonewheelOrgan.ContentSwapsFromAnotherThreadDuringProcess"
  "engine/synths/vocalsynth_test.cpp VocalSynth.ATextSetFromAnotherThreadWhileNotesStartIsSafe"
  "engine/synths/physicalmodel_test.cpp PhysicalModel.ContentSwapsFromAnotherThreadDuringProcess"
  "engine/synths/scratcher_test.cpp Scratcher.CurveSwapsFromAnotherThreadWhileAGestureRuns"
  "engine/sequencers/monostep_test.cpp MonoStepSequencer.PatternsSetWhilePlaying"
  "engine/sequencers/rexplayer_test.cpp RexPlayer.BadInputIsRefusedAndChangesNothing"
  "engine/sequencers/phraseplayer_test.cpp PhrasePlayer.PhrasesSetWhilePlaying"
  "engine/sequencers/drumplayer_test.cpp DrumPlayer.PhrasesSetWhilePlaying"
  "engine/sequencers/polyphraseseq_realtime_test.cpp PolyPhraseSeqRealtime.EditorThreadEditsWhileTheAudioThreadPlays PolyPhraseSeqRealtime.EditorWritesTheKeyTableWhileKeysPlay PolyPhraseSeqRealtime.IdleAndModelsBesideTheAudioThread"
  "engine/sequencers/chorddetection_test.cpp ChordDetection.APhraseOfOneTimeLoopsOncePerPassAndTheBlockReturns ChordDetection.AudioThreadAllocatesNothingWhilePhrasesAreSet"
  "engine/sequencers/chordprocessor_edit_test.cpp ChordProcessorEdit.AudioThreadAllocatesNothingWhileTheEditorEdits"
  "engine/effects/modulation_modules_test.cpp ModulationModules.ParameterChangesFromAnotherThreadDuringProcess"
  "engine/effects/eqdynamics_inpatch_test.cpp EqDynamicsModules.ParameterChangesFromAnotherThreadDuringProcess"
  "engine/effects/filter_tap_delay_test.cpp FilterTapDelay.ParameterChangesFromAnotherThread"
  "engine/effects/drive_in_patch_test.cpp DriveModules.ParameterChangesFromAnotherThreadDuringProcess"
  "engine/effects/delays_in_patch_test.cpp DelayModules.ParameterChangesFromAnotherThreadDuringProcess"
  "engine/effects/utility_inpatch_test.cpp UtilityModules.EditorCallsFromAnotherThreadDuringProcess"
  "engine/effects/voice_pitch_rhythm/rhythm_modules_in_patch_test.cpp RhythmModules.ParameterAndPropertyChangesFromAnotherThreadDuringProcess"
  "engine/effects/voice_pitch_rhythm/voice_modules_in_patch_test.cpp VoiceModules.ParameterChangesFromAnotherThreadDuringProcess"
  "engine/players/stretcher/stretcher_controls_test.cpp StretcherRealtime.LoadsAnalysesAndCurveEditsDuringBlocks"
  "engine/players/slices/sliceplayer_input_test.cpp SlicePlayerRealtime.EditsAndLoadsFromAnotherThreadDuringTheSequence"
  "engine/players/sampler/sampler_test.cpp Sampler.ContentSwapsFromAnotherThreadDuringProcess"
  "engine/patch_test.cpp PatchStress.PartChangesWhileProcessing PatchStress.PartsReportingOnTheAudioThreadWhileThePartsChange PatchThreads.SynthRereadsMonoAndGlideRowsWhileNotesPlay"
  "engine/instance_test.cpp InstancePatchList.ConcurrentAddsSurviveRemovalsOnTheAudioThread"
  "Plugins/Pellory/files/streamsegment_test.cpp StreamSegmentTest.ASegmentStillQueuedForDeletionClosesAtExit StreamSegmentTest.AnEntryStillBeingReadGivesZerosThatDoNotCountAndNothingLocks"
  "Plugins/Pellory/files/loaderthread_test.cpp LoaderArchives.ABudgetOverflowLeavesState6AndTheNextProgramStillLoads LoaderArchives.TwentyFourCellsOverCompressedAndWavMembersAreLoaded LoaderThread.OneShutdownStopsTheLoaderAndTheStreamingThread"
)
set(ZEL_CHECKED_memory
  "^Tessaline/missingcontent_test"
  "^Brevando/(plugin|editor|editorplay)_test"
  "^Apps/Dorv/dorvDoc/(celldoc|cellfolder|qeltprogram|qeltprogramlist)_test"
  "^core/(xml|parametertypes|sharedtypes|sharedtypes_extra)_test"
  "^engine/players/files/"
  "^engine/(contentpool|instance|midipart|patchmidi|patchstate|patchxml)_test"
  "^engine/modulation/lfo_test"
  "^engine/effects/drive_in_patch_test"
  "^Plugins/Pellory/files/(streamsegment|streamend2end)_test"
  "^piano/pianoplay_test"
  "^engine/effects/eqdynamics_inpatch_test"
  "^engine/effects/voice_pitch_rhythm/(voice_modules_in_patch|harmonizer)_test"
  "^engine/sequencers/midifile(reader|writer)_test"
  "^engine/sequencers/(drumplayer|phraseplayer|monostep|monostep_editor)_test"
  "^engine/sequencers/(chorddetection|rexplayer|sequencertimes)_test"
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
  "^Plugins/Pellory/dsp/(dimensionmap|notehandling|programloading|programstreaming|samplersettings)_test"
  "^Plugins/Pellory/dsp/samplerlimits_test"
  "^Apps/Dorv/dorvDoc/mergedsegment_test"
  "^Plugins/Pellory/util/programtext_test"
  "^engine/effects/(audio_recorder|convolution_leslie|utility_inpatch)_test"
  "^engine/sequencers/polyphraseseq_(edit|params|state)_test"
  "^engine/effects/voice_pitch_rhythm/rhythm_modules_in_patch_test"
  "^engine/players/analysis/warpmap_groove_test"
  "^engine/synths/(bassvocal_modules|basslinemkii|vocalsynth)_test"
  "^engine/synths/drum(layers|nine|modal|grain|sample|metal)_test"
  "^pruvLib/regionmarkerlog_test"
  "^Apps/Dorv/dorvDoc/programdoccommands_test"
  "^engine/effects/voice_pitch_rhythm/(autotune_voice|vocalharmonizer|pitchdetector)_test"
  "^engine/players/analysis/(beatanalysis|waveformoverview)_test"
  "^engine/synths/(electricpiano|analoguepoly|analoguekernels|synthrandomizers)_test"
  "^engine/sequencers/simpledrumseq_test"
  "^engine/sequencers/rexplayer_test"
  "^engine/sequencers/sliceseq_test"
  "^engine/effects/voice_pitch_rhythm/(slicer|stutter|halftime|spectral)_test"
  "^engine/sequencers/loopautomator_(state|edit)_test"
  "^engine/players/stretcher/"
  "^engine/sequencers/(chorddetection|chordvocabulary)_test"
  "^engine/sequencers/chordprocessor(|_play|_edit)_test"
  "^Apps/Dorv/dorvDoc/keygroupprogram_test"
  "^Plugins/Pellory/dsp/keygroupprogramload_test"
  "^Apps/Dorv/dorvDoc/exportsettings_test"
  "^Plugins/Pellory/files/programexport_test"
  "^engine/players/slices/slicelist_test"
  "^engine/players/slices/sliceplayer(|_input)_test"
  "^core/textbuffer_test"
  "^Plugins/Pellory/files/kontaktfile_test"
  "^Plugins/Pellory/util/(halionprogram|kontaktprogram)_test"
  "^Plugins/Pellory/util/talmaroprogram_test"
  "^Apps/Dorv/dorvEngine/exs(reader|conversion|patchtext)_test"
  "^Plugins/Pellory/dsp/foreignprogramplay_test"
  "^engine/sequencers/sliceseq_(edit|exchange|randomize|sliceplayer)_test"
  "^engine/sequencers/monopianoroll(|_play|_edit)_test"
  "^Brevando/(content|dsp|sound)_test"
  "^formats/(state|processing|controller)_test"
)
# The standalone host: the recorder's ring and writer thread; the settings
# file, machine settings and plug-in loading read outside input.
list(APPEND ZEL_CHECKED_thread "^Apps/Tolvane/(outputrecorder|midifeed)_test")
list(APPEND ZEL_CHECKED_memory "^Apps/Tolvane/(settings|loading|outputrecorder)_test" "^Platform/machinesettings_test")
# The VST 2 wrapper reads the host's chunk and MIDI events.
list(APPEND ZEL_CHECKED_memory "^formats/vst2_test")
# The router takes automation-light indices from the host.
list(APPEND ZEL_CHECKED_memory "^Tessaline/router_test")
# Values from outside through every door of the piano; an effect closed
# from an exit handler.
list(APPEND ZEL_CHECKED_memory "^Brevando/badvalues_test" "^formats/vst2exit_test")
# Readers of stored sizes and numbers: effect chunks, segment header values,
# drum kit files, the command log.
list(APPEND ZEL_CHECKED_memory "^Apps/Dorv/dorvDoc/(effectstack|segmentdoc)_test" "^engine/synths/drumkit_test"
     "^pruvLib/(commandlog|commandreplay)_test")

# A pass (and the main suite with ZEL_TEST_PER_PROGRAM) runs each test
# program once, all its tests in one process; a program listed here instead
# runs each of its tests alone (for tests that rely on a process of their
# own). None needs it now.
set(ZEL_CHECKED_PER_TEST "")

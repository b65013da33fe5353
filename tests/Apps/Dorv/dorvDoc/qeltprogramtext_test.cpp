// A hand-written program text over files in the content folder: read into
// a new program after the library start-up, its values checked one by one,
// and written again byte for byte.

#include <gtest/gtest.h>

#include <QFileInfo>

#include "Doc/SamplerLibrary.h"
#include "LibraryStateScope.h"
#include "File/FileContext.h"
#include "File/PathMapping.h"
#include "doctestsupport.h"
#include "dorvDoc/QeltProgramDoc.h"
#include "dorvDoc/SegmentDoc.h"
#include "segmentfixtures.h"

namespace qeltprogramtext_test {

using namespace dorvtest;

namespace {

// "@CONTENT@" stands for the content folder. Three segments (the first in
// full, two differences: loops, tags, a region gain), five cells (the
// first in full, cells 1-2 and 3-4 sharing a segment, the last with
// "disableMerge"), range names on "Layer", a mixer with a bus, folders.
const char programText[] = R"xml(<?xml version="1.0" encoding="UTF-8" ?>
<QeltProgram>
 <uid>a0000001-b000-0001-c000-0001d0000001</uid>
 <Name>Felt</Name>
 <Polyphony>32</Polyphony>
 <varSelectMode>0</varSelectMode>
 <varSelectParam>1</varSelectParam>
 <preloadFactor>2</preloadFactor>
 <LowKey>0</LowKey>
 <HighKey>127</HighKey>
 <outChannels>2</outChannels>
 <Metadata>&lt;!DOCTYPE DBValueMap>
&lt;DBValueMap>
 &lt;title>Felt&lt;/title>
&lt;/DBValueMap>
</Metadata>
 <VarChannelGroups>3,4,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1,-1</VarChannelGroups>
 <AudioFile>
  <File>@CONTENT@/a.tsmp</File>
  <Format>Len:4000, Freq:48000, Ch:2, SF:1, BO:0</Format>
 </AudioFile>
 <AudioFile>
  <File>@CONTENT@/b.tsmp</File>
  <Format>Len:5000, Freq:48000, Ch:2, SF:1, BO:0</Format>
 </AudioFile>
 <AudioFile>
  <File>@CONTENT@/c.tsmp</File>
  <Format>Len:6000, Freq:48000, Ch:2, SF:1, BO:0</Format>
 </AudioFile>
 <Segment uid="a0000002-b000-0002-c000-0002d0000002" local="True">
  <uid>a0000003-b000-0003-c000-0003d0000003</uid>
  <Title></Title>
  <Text></Text>
  <TextBeforeAudio>False</TextBeforeAudio>
  <Gain>1</Gain>
  <Color>-16777216</Color>
  <Length>4000</Length>
  <Channels>2</Channels>
  <FadeinLength>0</FadeinLength>
  <FadeinPosition>0</FadeinPosition>
  <FadeinType>0</FadeinType>
  <FadeoutLength>0</FadeoutLength>
  <FadeoutPosition>0</FadeoutPosition>
  <FadeoutType>0</FadeoutType>
  <Creation>2026-03-01T10:20:30</Creation>
  <isTake>False</isTake>
  <Region>
   <Filename>@CONTENT@/a.tsmp</Filename>
   <Firstsample>0</Firstsample>
   <Length>4000</Length>
   <XFade_rightLength>0</XFade_rightLength>
   <XFade_leftLength>0</XFade_leftLength>
   <XFade_EqualPower>0</XFade_EqualPower>
   <XFade_Steep>0</XFade_Steep>
   <XFade_OffCenter>0</XFade_OffCenter>
  </Region>
  <TextMarkerList>
   <uid>a0000004-b000-0004-c000-0004d0000004</uid>
  </TextMarkerList>
  <VolumeMarkerList>
   <uid>a0000005-b000-0005-c000-0005d0000005</uid>
  </VolumeMarkerList>
  <PanMarkerList>
   <uid>a0000006-b000-0006-c000-0006d0000006</uid>
  </PanMarkerList>
  <AltSampleStart>0</AltSampleStart>
  <SampleStart>0</SampleStart>
  <SampleLength>0</SampleLength>
  <AttackStart>0</AttackStart>
  <AttackLength>0</AttackLength>
  <SustainStart>0</SustainStart>
  <SustainLength>0</SustainLength>
  <ReleaseStart>3000</ReleaseStart>
  <ReleaseLength>500</ReleaseLength>
  <LoopStart>1000</LoopStart>
  <LoopLength>2000</LoopLength>
  <SegmentLevel>-999</SegmentLevel>
  <MasterChannels>0</MasterChannels>
  <LoopXFade_rightLength>0</LoopXFade_rightLength>
  <LoopXFade_leftLength>0</LoopXFade_leftLength>
  <LoopXFade_EqualPower>0</LoopXFade_EqualPower>
  <LoopXFade_Steep>0</LoopXFade_Steep>
  <LoopXFade_OffCenter>0</LoopXFade_OffCenter>
  <EnvelopeMarkerList>
   <uid>a0000007-b000-0007-c000-0007d0000007</uid>
  </EnvelopeMarkerList>
  <PitchMarkerList>
   <uid>a0000008-b000-0008-c000-0008d0000008</uid>
  </PitchMarkerList>
  <PitchEnvelopeList>
   <uid>a0000009-b000-0009-c000-0009d0000009</uid>
  </PitchEnvelopeList>
  <TagInfo>
   <uid>a000000a-b000-000a-c000-000ad000000a</uid>
   <status>0</status>
   <baseKey>48</baseKey>
   <detune>0</detune>
   <dynamicLevel></dynamicLevel>
   <playstyle></playstyle>
   <instrument></instrument>
   <keywords></keywords>
   <comment></comment>
   <todo></todo>
   <done></done>
  </TagInfo>
  <EffectStack>
   <uid>a000000b-b000-000b-c000-000bd000000b</uid>
  </EffectStack>
  <FreqMarkerList>
   <uid>a000000c-b000-000c-c000-000cd000000c</uid>
   <fftWidth>2048</fftWidth>
  </FreqMarkerList>
 </Segment>
 <SegmentDiff>
  <uid>a000000d-b000-000d-c000-000dd000000d</uid>
  <Region>
   <Filename>@CONTENT@/b.tsmp</Filename>
   <Firstsample>0</Firstsample>
   <Length>5000</Length>
   <Gain>0.5</Gain>
   <Pitch>1</Pitch>
   <Reverse>False</Reverse>
   <XFade_rightLength>0</XFade_rightLength>
   <XFade_leftLength>0</XFade_leftLength>
   <XFade_EqualPower>0</XFade_EqualPower>
   <XFade_Steep>0</XFade_Steep>
   <XFade_OffCenter>0</XFade_OffCenter>
  </Region>
  <LoopStart>1500</LoopStart>
  <LoopLength>2500</LoopLength>
  <TagInfo>
   <uid>a000000e-b000-000e-c000-000ed000000e</uid>
   <baseKey>60</baseKey>
   <todo></todo>
   <done></done>
  </TagInfo>
 </SegmentDiff>
 <SegmentDiff>
  <uid>a000000f-b000-000f-c000-000fd000000f</uid>
  <Region>
   <Filename>@CONTENT@/c.tsmp</Filename>
   <Firstsample>0</Firstsample>
   <Length>6000</Length>
   <Gain>1</Gain>
   <Pitch>1</Pitch>
   <Reverse>False</Reverse>
   <XFade_rightLength>0</XFade_rightLength>
   <XFade_leftLength>0</XFade_leftLength>
   <XFade_EqualPower>0</XFade_EqualPower>
   <XFade_Steep>0</XFade_Steep>
   <XFade_OffCenter>0</XFade_OffCenter>
  </Region>
  <LoopStart>0</LoopStart>
  <LoopLength>6000</LoopLength>
  <TagInfo>
   <uid>a0000010-b000-0010-c000-0010d0000010</uid>
   <baseKey>72</baseKey>
   <instrument>Piano</instrument>
   <todo></todo>
   <done></done>
  </TagInfo>
 </SegmentDiff>
 <Cell>
  <uid>a0000011-b000-0011-c000-0011d0000011</uid>
  <Dimension>
   <rangeMin>0</rangeMin>
   <rangeMax>23</rangeMax>
   <rangeFadeMin>0</rangeFadeMin>
   <rangeFadeMax>0</rangeFadeMax>
   <rangeName>Key</rangeName>
  </Dimension>
  <Dimension>
   <rangeMin>0</rangeMin>
   <rangeMax>127</rangeMax>
   <rangeFadeMin>0</rangeFadeMin>
   <rangeFadeMax>0</rangeFadeMax>
   <rangeName>Layer</rangeName>
  </Dimension>
  <Dimension>
   <rangeMin>0</rangeMin>
   <rangeMax>127</rangeMax>
   <rangeFadeMin>0</rangeFadeMin>
   <rangeFadeMax>0</rangeFadeMax>
   <rangeName>Folder</rangeName>
  </Dimension>
  <Segment>a0000003-b000-0003-c000-0003d0000003</Segment>
  <Params>
   <Rank>0</Rank>
   <Gain>0.75</Gain>
   <ReleaseGain>0.5</ReleaseGain>
   <ReleaseXFadeType>0</ReleaseXFadeType>
   <ReleaseLoudnessFollow>0</ReleaseLoudnessFollow>
   <PitchOctave>0.5</PitchOctave>
   <PitchSemitone>0.5</PitchSemitone>
   <Detune>0.5</Detune>
   <Mute>0</Mute>
   <Pitchtrack>1</Pitchtrack>
   <nLoopMode>1</nLoopMode>
   <VariationMode>0</VariationMode>
   <Delay>0</Delay>
   <ZoneMuteGroup>0</ZoneMuteGroup>
   <ChannelGain0>0.5</ChannelGain0>
   <ChannelGain1>0.5</ChannelGain1>
   <ChannelGain2>0.5</ChannelGain2>
   <ChannelGain3>0.5</ChannelGain3>
   <ChannelGain4>0.5</ChannelGain4>
   <ChannelGain5>0.5</ChannelGain5>
   <ChannelGain6>0.5</ChannelGain6>
   <ChannelGain7>0.5</ChannelGain7>
   <ChannelGain8>0.5</ChannelGain8>
   <ChannelGain9>0.5</ChannelGain9>
   <ChannelGain10>0.5</ChannelGain10>
   <ChannelGain11>0.5</ChannelGain11>
   <ChannelGain12>0.5</ChannelGain12>
   <ChannelGain13>0.5</ChannelGain13>
   <ChannelGain14>0.5</ChannelGain14>
   <ChannelGain15>0.5</ChannelGain15>
   <ChannelGain16>0.5</ChannelGain16>
   <ChannelGain17>0.5</ChannelGain17>
   <ChannelGain18>0.5</ChannelGain18>
   <ChannelGain19>0.5</ChannelGain19>
   <ChannelGain20>0.5</ChannelGain20>
   <ChannelGain21>0.5</ChannelGain21>
   <ChannelGain22>0.5</ChannelGain22>
   <ChannelGain23>0.5</ChannelGain23>
   <ChannelGain24>0.5</ChannelGain24>
   <ChannelGain25>0.5</ChannelGain25>
   <ChannelGain26>0.5</ChannelGain26>
   <ChannelGain27>0.5</ChannelGain27>
   <ChannelGain28>0.5</ChannelGain28>
   <ChannelGain29>0.5</ChannelGain29>
   <ChannelGain30>0.5</ChannelGain30>
   <ChannelGain31>0.5</ChannelGain31>
   <FilterMode>0</FilterMode>
   <Cutoff>0</Cutoff>
   <Resonance>0</Resonance>
   <FilterRootKey>0.47244095802307128906</FilterRootKey>
   <FilterCutoffVelSens>0</FilterCutoffVelSens>
   <FilterCutoffKeySens>0</FilterCutoffKeySens>
   <FilterEnvDepth>0</FilterEnvDepth>
   <FilterEnvPolarity>0</FilterEnvPolarity>
   <FiltEnvOn>1</FiltEnvOn>
   <FiltInitLevel>0</FiltInitLevel>
   <FiltAttack>0</FiltAttack>
   <FiltAttackVel>0</FiltAttackVel>
   <FiltAttackCurve>0</FiltAttackCurve>
   <FiltAttackLevel>0</FiltAttackLevel>
   <FiltHold>0</FiltHold>
   <FiltHoldVel>0</FiltHoldVel>
   <FiltHoldCurve>0</FiltHoldCurve>
   <FiltHoldLevel>0</FiltHoldLevel>
   <FiltDecay>0</FiltDecay>
   <FiltDecayVel>0</FiltDecayVel>
   <FiltDecayCurve>0</FiltDecayCurve>
   <FiltSustain>1</FiltSustain>
   <FiltSustainVel>0</FiltSustainVel>
   <FiltRelease>0</FiltRelease>
   <FiltReleaseVel>0</FiltReleaseVel>
   <FiltReleaseCurve>0</FiltReleaseCurve>
   <FiltReleaseKey>0</FiltReleaseKey>
   <FiltKeytrack>0</FiltKeytrack>
   <FiltVelSens>0</FiltVelSens>
   <FiltVelCurve>0</FiltVelCurve>
   <FiltSync>0</FiltSync>
   <AmpLevel>0</AmpLevel>
   <AmpPan>0</AmpPan>
   <AmpRootKey>0.47244095802307128906</AmpRootKey>
   <AmpKeySens>0</AmpKeySens>
   <AmpInitLevel>0</AmpInitLevel>
   <AmpAttack>0</AmpAttack>
   <AmpAttackVel>0</AmpAttackVel>
   <AmpAttackCurve>0</AmpAttackCurve>
   <AmpAttackLevel>0</AmpAttackLevel>
   <AmpHold>0</AmpHold>
   <AmpHoldVel>0</AmpHoldVel>
   <AmpHoldCurve>0</AmpHoldCurve>
   <AmpHoldLevel>0</AmpHoldLevel>
   <AmpDecay>0</AmpDecay>
   <AmpDecayVel>0</AmpDecayVel>
   <AmpDecayCurve>0</AmpDecayCurve>
   <AmpSustain>1</AmpSustain>
   <AmpSustainVel>0</AmpSustainVel>
   <AmpRelease>0</AmpRelease>
   <AmpReleaseVel>0</AmpReleaseVel>
   <AmpReleaseCurve>0</AmpReleaseCurve>
   <AmpReleaseKey>0</AmpReleaseKey>
   <AmpKeytrack>0</AmpKeytrack>
   <AmpVelSens>0</AmpVelSens>
   <AmpVelCurve>0</AmpVelCurve>
   <AmpSync>0</AmpSync>
   <AmpOverlap>0</AmpOverlap>
   <AmpOneShot>0</AmpOneShot>
   <ZoneLevel>0.5</ZoneLevel>
   <ZonePan>0.5</ZonePan>
   <ZoneOutputBus>0</ZoneOutputBus>
   <ZoneSend1On>0</ZoneSend1On>
   <ZoneSend1Pre>0</ZoneSend1Pre>
   <ZoneSend1Level>0</ZoneSend1Level>
   <ZoneSend2On>0</ZoneSend2On>
   <ZoneSend2Pre>0</ZoneSend2Pre>
   <ZoneSend2Level>0</ZoneSend2Level>
   <ZoneSend3On>0</ZoneSend3On>
   <ZoneSend3Pre>0</ZoneSend3Pre>
   <ZoneSend3Level>0</ZoneSend3Level>
   <ZoneSend4On>0</ZoneSend4On>
   <ZoneSend4Pre>0</ZoneSend4Pre>
   <ZoneSend4Level>0</ZoneSend4Level>
   <ZoneSendsOn>1</ZoneSendsOn>
  </Params>
 </Cell>
 <Cell>
  <uid>a0000012-b000-0012-c000-0012d0000012</uid>
  <Dimension>
   <rangeMin>24</rangeMin>
   <rangeMax>47</rangeMax>
  </Dimension>
  <Dimension/>
  <Dimension/>
  <Segment>a000000d-b000-000d-c000-000dd000000d</Segment>
  <Params>
   <Gain>0.5</Gain>
  </Params>
 </Cell>
 <Cell>
  <uid>a0000013-b000-0013-c000-0013d0000013</uid>
  <Dimension>
   <rangeMin>48</rangeMin>
   <rangeMax>71</rangeMax>
  </Dimension>
  <Dimension/>
  <Dimension/>
  <Segment>a000000d-b000-000d-c000-000dd000000d</Segment>
  <Params/>
 </Cell>
 <Cell>
  <uid>a0000014-b000-0014-c000-0014d0000014</uid>
  <Dimension>
   <rangeMin>72</rangeMin>
   <rangeMax>95</rangeMax>
  </Dimension>
  <Dimension/>
  <Dimension/>
  <Segment>a000000f-b000-000f-c000-000fd000000f</Segment>
  <Params>
   <nLoopMode>0</nLoopMode>
  </Params>
 </Cell>
 <Cell>
  <uid>a0000015-b000-0015-c000-0015d0000015</uid>
  <Dimension>
   <rangeMin>96</rangeMin>
   <rangeMax>119</rangeMax>
  </Dimension>
  <Dimension/>
  <Dimension/>
  <Segment>a000000f-b000-000f-c000-000fd000000f</Segment>
  <disableMerge>True</disableMerge>
  <Params>
   <nLoopMode>1</nLoopMode>
  </Params>
 </Cell>
 <DimensionDescription>
  <isPlaybackDimension>True</isPlaybackDimension>
  <dimMin>0</dimMin>
  <dimMax>127</dimMax>
  <dimController>1</dimController>
  <dimName>Key</dimName>
 </DimensionDescription>
 <DimensionDescription>
  <isPlaybackDimension>True</isPlaybackDimension>
  <dimMin>0</dimMin>
  <dimMax>127</dimMax>
  <dimController>2</dimController>
  <dimName>Layer</dimName>
  <rangeName>
   <key>0</key>
   <name>soft</name>
  </rangeName>
  <rangeName>
   <key>64</key>
   <name>hard</name>
  </rangeName>
 </DimensionDescription>
 <DimensionDescription>
  <isPlaybackDimension>False</isPlaybackDimension>
  <dimMin>0</dimMin>
  <dimMax>127</dimMax>
  <dimController>2</dimController>
  <dimName>Folder</dimName>
 </DimensionDescription>
 <Mixer>
  <uid>a0000016-b000-0016-c000-0016d0000016</uid>
  <Bus>
   <uid>a0000017-b000-0017-c000-0017d0000017</uid>
  </Bus>
  <MixerConfig>
   <gainpreset>0,0,0</gainpreset>
   <playbackGain>1</playbackGain>
   <enableDelays>False</enableDelays>
   <Channel0>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>0</chmask>
    <linkGroup>-1</linkGroup>
   </Channel0>
   <Channel1>
    <name>Room</name>
    <gain>0.5</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>1</chmask>
    <linkGroup>-1</linkGroup>
   </Channel1>
   <Channel2>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>2</chmask>
    <linkGroup>-1</linkGroup>
   </Channel2>
   <Channel3>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>3</chmask>
    <linkGroup>-1</linkGroup>
   </Channel3>
   <Channel4>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>4</chmask>
    <linkGroup>-1</linkGroup>
   </Channel4>
   <Channel5>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>5</chmask>
    <linkGroup>-1</linkGroup>
   </Channel5>
   <Channel6>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>6</chmask>
    <linkGroup>-1</linkGroup>
   </Channel6>
   <Channel7>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>7</chmask>
    <linkGroup>-1</linkGroup>
   </Channel7>
   <Channel8>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>8</chmask>
    <linkGroup>-1</linkGroup>
   </Channel8>
   <Channel9>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>9</chmask>
    <linkGroup>-1</linkGroup>
   </Channel9>
   <Channel10>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>10</chmask>
    <linkGroup>-1</linkGroup>
   </Channel10>
   <Channel11>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>11</chmask>
    <linkGroup>-1</linkGroup>
   </Channel11>
   <Channel12>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>12</chmask>
    <linkGroup>-1</linkGroup>
   </Channel12>
   <Channel13>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>13</chmask>
    <linkGroup>-1</linkGroup>
   </Channel13>
   <Channel14>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>14</chmask>
    <linkGroup>-1</linkGroup>
   </Channel14>
   <Channel15>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>15</chmask>
    <linkGroup>-1</linkGroup>
   </Channel15>
   <Channel16>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>16</chmask>
    <linkGroup>-1</linkGroup>
   </Channel16>
   <Channel17>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>17</chmask>
    <linkGroup>-1</linkGroup>
   </Channel17>
   <Channel18>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>18</chmask>
    <linkGroup>-1</linkGroup>
   </Channel18>
   <Channel19>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>19</chmask>
    <linkGroup>-1</linkGroup>
   </Channel19>
   <Channel20>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>20</chmask>
    <linkGroup>-1</linkGroup>
   </Channel20>
   <Channel21>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>21</chmask>
    <linkGroup>-1</linkGroup>
   </Channel21>
   <Channel22>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>22</chmask>
    <linkGroup>-1</linkGroup>
   </Channel22>
   <Channel23>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>23</chmask>
    <linkGroup>-1</linkGroup>
   </Channel23>
   <Channel24>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>24</chmask>
    <linkGroup>-1</linkGroup>
   </Channel24>
   <Channel25>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>25</chmask>
    <linkGroup>-1</linkGroup>
   </Channel25>
   <Channel26>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>26</chmask>
    <linkGroup>-1</linkGroup>
   </Channel26>
   <Channel27>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>27</chmask>
    <linkGroup>-1</linkGroup>
   </Channel27>
   <Channel28>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>28</chmask>
    <linkGroup>-1</linkGroup>
   </Channel28>
   <Channel29>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>29</chmask>
    <linkGroup>-1</linkGroup>
   </Channel29>
   <Channel30>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>30</chmask>
    <linkGroup>-1</linkGroup>
   </Channel30>
   <Channel31>
    <name></name>
    <gain>1</gain>
    <panLR>0</panLR>
    <panFB>0</panFB>
    <panLaw>1</panLaw>
    <mute>False</mute>
    <solo>False</solo>
    <delay>0</delay>
    <chmask>31</chmask>
    <linkGroup>-1</linkGroup>
   </Channel31>
  </MixerConfig>
 </Mixer>
 <TagInfo>
  <uid>a0000018-b000-0018-c000-0018d0000018</uid>
  <status>0</status>
  <baseKey>64</baseKey>
  <detune>0</detune>
  <dynamicLevel></dynamicLevel>
  <playstyle></playstyle>
  <instrument>Piano</instrument>
  <keywords></keywords>
  <comment></comment>
  <todo></todo>
  <done></done>
 </TagInfo>
 <Folder Name="">
  <Folder Name="Soft">
   <Entry Idx="0"/>
   <Entry Idx="1"/>
   <Entry Idx="2"/>
  </Folder>
  <Folder Name="Hard">
   <Entry Idx="3"/>
   <Entry Idx="4"/>
  </Folder>
 </Folder>
</QeltProgram>
)xml";

// Reads the program text over three real test files and checks its settings, dimensions, every
// cell with its segment, the mixer, the tags and the metadata. The writer must then give back the
// same bytes.
TEST(QeltProgramText, HandWrittenTextReadsIntoItsValuesAndWritesBackUnchanged)
{
    // The library types and the test file type must both register before the text can be read into
    // segments over the test files.
    const zeltest::LibraryStateScope library;
    ASSERT_TRUE(registerSamplerLibraryTypes() && TestSamples::registerType());
    // Path mappings left by other tests are cleared, so the file names in the text are used as
    // written.
    clearPathMappings();
    TestSamples files;
    QString content;
    // Writes a, b and c with lengths 4000, 5000 and 6000, matching the Len values in the text's
    // Format lines. content ends as the folder of the last file written, and the checks below rely
    // on all three files lying in that folder.
    for (const auto& [name, length] : {std::pair{"a", 4000}, {"b", 5000}, {"c", 6000}}) {
        const QByteArray n = QByteArray::number(length);
        content = QFileInfo(files.write(name, "Channels=2\nLength=" + n + "\nformat=Len:" + n +
                                                  ", Freq:48000, Ch:2, SF:1, BO:0"))
                      .absolutePath();
    }
    // Every "@CONTENT@" in the File and Filename entries becomes that folder, so
    // "@CONTENT@/b.tsmp" turns into content + "/b.tsmp".
    const QByteArray text = QByteArray(programText).replace("@CONTENT@", content.toUtf8());
    // The content path gets a trailing slash. With the switch on, region files are taken from the
    // content folder, where all three files are.
    FileContext::instance().setContentPath(content + "/");
    LibrarySwitches::regionFilesInContentFolder = true;

    ref_ptr<QeltProgramDoc> p(new QeltProgramDoc);
    ASSERT_EQ(loadXMLfromMemoryRef(p, text, "QeltProgram"), 0);
    // Nothing is missing, so reading leaves the program unmodified. This differs from the
    // missing-audio case, where a placeholder marks the program modified.
    EXPECT_FALSE(p->modified);
    // The Name element and the metadata title agree on "Felt" here, so either source gives the
    // same name.
    EXPECT_EQ(p->Name(), "Felt");
    // Only the first two of the 32 groups are set, although the text writes all 32 values.
    EXPECT_EQ(p->VarChannelGroups()[0], 3);
    EXPECT_EQ(p->VarChannelGroups()[1], 4);
    EXPECT_EQ(p->VarChannelGroups()[2], -1);
    EXPECT_EQ(p->Polyphony(), 32);
    EXPECT_EQ(p->PreloadFactor(), 2.0f);
    // Three DimensionDescription elements give three dimensions in text order.
    ASSERT_EQ(p->Dimensions().size(), 3u);
    EXPECT_EQ(p->Dimensions()[0], (DimensionDescription{0, 127, 1, "Key", true, {}}));
    // Layer takes its range names from its two rangeName entries, key 0 "soft" and key 64 "hard";
    // Key and Folder have none.
    EXPECT_EQ(p->Dimensions()[1], (DimensionDescription{0, 127, 2, "Layer", true, {{0, "soft"}, {64, "hard"}}}));
    EXPECT_EQ(p->Dimensions()[2], (DimensionDescription{0, 127, 2, "Folder", false, {}}));

    // One row per segment in text order: a is the full Segment, while b and c are SegmentDiff
    // entries. b sets loop 1500/2500, region gain 0.5 and base key 60. c sets loop 0/6000, base
    // key 72 and instrument "Piano".
    const struct {
        const char* file;
        int32_t length;
        double loopStart, loopLength;
        int32_t baseKey;
        float regionGain;
        const char* instrument;
    } segments[] = {
        {"a.tsmp", 4000, 1000, 2000, 48, 1.0f, ""},
        {"b.tsmp", 5000, 1500, 2500, 60, 0.5f, ""},
        {"c.tsmp", 6000, 0, 6000, 72, 1.0f, "Piano"},
    };
    // One row per cell. Cells 1 to 4 give only some params, and the missing ones carry over from
    // the cell before. So cell 2's empty Params still reads gain 0.5 and loop mode 1 from cell 1,
    // and cell 3 keeps gain 0.5 while setting loop mode 0.
    const struct {
        size_t segment;
        float gain, loopMode;
        bool disableMerge;
        const char* folder;
    } cells[] = {
        {0, 0.75f, 1, false, "/Soft/"}, {1, 0.5f, 1, false, "/Soft/"}, {1, 0.5f, 1, false, "/Soft/"},
        {2, 0.5f, 0, false, "/Hard/"}, {2, 0.5f, 1, true, "/Hard/"},
    };
    // Five Cell elements give five cells.
    ASSERT_EQ(p->Cells().size(), std::size(cells));
    // seen holds the first object met for each segment row, so any later cell on the same row must
    // point at that same object.
    const SegmentDoc* seen[3] = {};
    for (size_t i = 0; i < std::size(cells); ++i) {
        // SCOPED_TRACE labels every failure in this loop with the cell index.
        SCOPED_TRACE("cell " + std::to_string(i));
        const CellDoc& cell = *p->Cells()[i];
        const auto& want = cells[i];
        ASSERT_EQ(cell.Ranges().size(), 3u);
        // Cells 1 to 4 write only rangeMin and rangeMax for Key and leave the other Dimension
        // elements empty, yet every cell reads with cell 0's names. Cell i covers keys
        // 24i..24i+23, so cell 3 covers 72..95.
        EXPECT_EQ(cell.Ranges()[0], (DimensionRange{int32_t(24 * i), int32_t(24 * i + 23), 0, 0, "Key"}));
        // Layer reads 0..127 in every cell: cell 0 writes it in full, and the empty Dimension
        // elements of the other cells keep it.
        EXPECT_EQ(cell.Ranges()[1], (DimensionRange{0, 127, 0, 0, "Layer"}));
        // Counting the Params entries from Rank at 0, index 1 is Gain and index 10 is nLoopMode.
        EXPECT_EQ(cell.Params()[1], want.gain);
        EXPECT_EQ(cell.Params()[10], want.loopMode);
        // disableMerge is true only on the last cell, the one whose text says so.
        EXPECT_EQ(cell.disableMerge, want.disableMerge);
        // The Folder entries map cell indexes to paths: Idx 0 to 2 go under "Soft" and 3 and 4
        // under "Hard". Each path reads back with a trailing slash.
        EXPECT_EQ(p->cellFolderPath(int32_t(i)), want.folder);
        // Every cell has a segment, because each Segment element names a uid that a Segment or
        // SegmentDiff in the text carries.
        ASSERT_TRUE(cell.Segment());
        const SegmentDoc& s = *cell.Segment();
        // The first cell on a segment row only records the object; later cells on that row must
        // give the same one.
        if (seen[want.segment]) {
            EXPECT_EQ(&s, seen[want.segment]) << "shared in the text";
        }
        seen[want.segment] = &s;
        const auto& ws = segments[want.segment];
        // Segment length follows the file: 4000, 5000 or 6000.
        EXPECT_EQ(s.Length(), ws.length);
        // b's 1500 and 2500 replace a's 1000 and 2000, while c's difference gives 0 and the full
        // 6000.
        EXPECT_EQ(s.range(SegmentDoc::LoopRange).start, ws.loopStart);
        EXPECT_EQ(s.range(SegmentDoc::LoopRange).length, ws.loopLength);
        // Set on the first segment only; the differences start from it.
        EXPECT_EQ(s.range(SegmentDoc::ReleaseRange).start, 3000.0);
        EXPECT_EQ(s.range(SegmentDoc::ReleaseRange).length, 500.0);
        // Base key and instrument are read per segment: c's TagInfo gives 72 and "Piano", while
        // a's leaves the instrument empty.
        EXPECT_EQ(s.Tags()->baseKey, ws.baseKey);
        EXPECT_EQ(s.Tags()->instrument, ws.instrument);
        // Each segment has exactly one region over one file.
        ASSERT_EQ(s.RegionCount(), 1);
        // The region's file name is the substituted path, content + "/" + file.
        EXPECT_EQ(s.Region(0)->file->Name(), (content + "/" + ws.file).toUtf8());
        // The file's length comes from the test file's header and matches the segment length.
        EXPECT_EQ(s.Region(0)->file->Length(), ws.length);
        // Only b's region gain is 0.5; a and c read 1.
        EXPECT_EQ(s.Region(0)->Gain, ws.regionGain);
    }
    // The three segment rows give three objects. Rows 0 and 1 must differ, and so must rows 1 and
    // 2.
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);

    // The mixer has one bus, and channel 1's name "Room" and gain 0.5 reach the published config.
    ASSERT_EQ(p->Mixer()->Buses().size(), 1u);
    EXPECT_EQ(p->Mixer()->publishedConfig()->channels[1].gain, 0.5f);
    EXPECT_EQ(p->Mixer()->publishedConfig()->channels[1].name, "Room");
    // The program's own TagInfo, after the Mixer, gives instrument "Piano" and base key 64, apart
    // from the segments' tags.
    EXPECT_EQ(p->Tags()->instrument, "Piano");
    EXPECT_EQ(p->Tags()->baseKey, 64);
    // The title comes from the escaped DBValueMap text in the Metadata element.
    EXPECT_EQ(p->metadata.value("title").toString(), "Felt");

    // Writing must reproduce the text byte for byte. That covers the full first segment and cell,
    // the sparse differences and cells, the folder tree and every uid as it was read.
    EXPECT_EQ(saveXMLtoMemory(p), text);

    // The program is released before the switch, content path and path mappings are reset, so
    // global state ends as it was before the test.
    p = nullptr;
    LibrarySwitches::regionFilesInContentFolder = false;
    FileContext::instance().setContentPath(QString());
    clearPathMappings();
}

} // namespace

} // namespace qeltprogramtext_test

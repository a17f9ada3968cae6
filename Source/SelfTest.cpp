// The "--selftest" mode's driver: every step of the self-check in its fixed order.
// The steps are members of SelfTest (SelfTest.h), one file per section beside this one.

#include "SelfTest.h"

#include <cstdio>

namespace lk
{

int SelfTest::run()
{
    // Line-buffered, so a report stays whole up to the last line even if a step dies.
    std::setvbuf (stdout, nullptr, _IOLBF, 0);

    std::printf ("Marl self-test\n\n");

    // The opening block, steps 1 to 12, prints no headings.
    // 1 edit-list basics
    editListBasics();

    // 2 peak pyramid and WAV read-back
    peakPyramidAndWavReadBack();

    // 3 pickup mastering and raw runs
    pickupMasteringAndRawRuns();

    // 4 room tone
    roomToneLaidIn();

    // 5 gain nudges
    gainNudges();

    // 6 preview chain
    previewAgainstTheMaster();

    // 7 export padding
    exportPadding();

    // 8 cut, paste and edit gestures
    cutPasteAndGestures();

    // 9 de-plosive
    dePlosive();

    // 10 keyboard map
    keyboardMap();

    // 11 chapter file
    chapterFile();

    // 12 MP3 export and the kept folder
    mp3ExportAndKeptFolder();

    // Steps 13 to 95, one member each, in this order. A step not built yet is
    // left out of the run until its code exists.
    deEsser(); // 13

    acxCheckKnowsTheRate(); // 14

    volumeWheelCeiling(); // 15

    playbackSpeed(); // 16

    audioResponseSnapping(); // 17

    repeatedAudio(); // 18

    resampling(); // 19

    auditFindings(); // 20

    oneUndoPerPress(); // 21

    mixHeadroom(); // 22

    inputFilter(); // 23

    rollOffStage(); // 24

    peakCache(); // 25

    roomToneHasNoFlutter(); // 26

    exportFromWrongRate(); // 27

    exportSelectionRange(); // 28

    recordingFromInputOne(); // 29

    projectFiles(); // 30

    saveProjectFileInPlace(); // 31

    mixdownUndoes(); // 32

    flatCopyIsEveryLane(); // 33

    sessionMixer(); // 34

    trackDeleteAndUndo(); // 35

    rippleOrSpot(); // 36

    aTakeFromOutsideTheFolder(); // 37

    silenceIsPartOfTheWork(); // 38

    sessionRoundTrip(); // 39

    fadeMenuReachable(); // 40

    monitoringBypassesConverter(); // 41

    anInterfaceAtAnotherRate(); // 42

    aDeviceThatStopsSilently(); // 43

    spaceOverASelection(); // 44

    whereRenderedAudioGoes(); // 45

    theNoiseFloorMatchesAcxCheck(); // 46

    aClipAtAnotherRate(); // 47

    oneRateForTheSession(); // 48

    masteringPreviewRouting(); // 49

    panelsHaveAWayOut(); // 50

    fixesOfNov12(); // 51

    clickingAwayFromThePanel(); // 52

    theRightClickPanelIsOneTransaction(); // 53

    timerAbandonsTheAbandonedPanel(); // 54

    dropsLandWhereDropped(); // 55

    oneRateEveryWayIn(); // 56

    openingReplacesOneLane(); // 57

    takesAndDroppedClips(); // 58

    stereoClipOnMonoLane(); // 59

    twoButtonAnswers(); // 60

    outsideDropBox(); // 61

    dropWiringReadFromSource(); // 62

    aConversionRunsOnThePool(); // 63

    poolDropReadFromSource(); // 64

    emptyVoiceRippleLaneDrop(); // 65

    larkspurStagesRunAlone(); // 66

    larkspurStageJobs(); // 67

    larkspurApplyRules(); // 68

    larkspurWindowButtons(); // 69

    larkspurPreviewRules(); // 70

    larkspurReadFromSource(); // 71

    audioUnitsScannedAndNamed(); // 72

    pluginsAndMacros(); // 73

    macroUndoFolding(); // 74

    larkspurMacroSteps(); // 75

    mixdownLimitsInsteadOfTrimming(); // 76

    mixdownMeterConvertingReadFromSource(); // 77

    deviceEdgeFollowsSessionRate(); // 78

    whereADroppedClipLands(); // 79

    stuckDrags(); // 80

    goingAgain(); // 81

    masterableLanes(); // 82

    laneFocusAndCursor(); // 83

    trackHeadGeometry(); // 84

    effectsMenuOffers(); // 85

    positionalLanes(); // 86

    clipHandle(); // 87

    dragOffTheEdge(); // 88

    fadesAndCrossfades(); // 89

    openingPause(); // 90

    streamingGuard(); // 91

    cleanHeadAndTail(); // 92

    pluginListOrder(); // 93

    pluginRefusals(); // 94

    immersion(); // 95

    if (failures != 0)
        std::printf ("\n%d FAILED\n", failures);
    else
        std::printf ("\nall passed\n");

    std::fflush (stdout);
    return failures;
}

} // namespace lk

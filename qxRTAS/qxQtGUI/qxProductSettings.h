#pragma once

// Settings the product's DSP sets once at its construction and the toolkit
// reads. GUI thread.

// Tool tips are shown ("Setup/showTooltips").
extern bool toolTipsShown;
// The octave number of key 60 on the keyboard display.
extern int keyboardOctaveBase;

#pragma once
// Identifiers shared by the resource scripts and the code that loads them.
// Plain macros, because the resource compiler reads this file too.

// The "Please Wait..." dialog template.
#define ProgressDialogResource 101
// Its progress bar control.
#define ProgressBarControl 1000

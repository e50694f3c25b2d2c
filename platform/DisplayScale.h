#pragma once

// What the desktop's size and the primary screen's DPI say about scaling.
// Read from the running display each time (GUI thread, after the
// QApplication exists); both fall back to 1.0 without a screen.

// Desktop height / 1080, in single precision: the height of the whole
// virtual desktop as QApplication::desktop() reports it.
float desktopHeightScale();

// The DPI scale step for a logical DPI: r = dpi / 96 in single precision,
// then r < 1.1 gives 1.0, r < 1.4 1.25, r < 1.6 1.5, r < 1.8 1.75, else 2.0.
float dpiScaleStep(double logicalDpi);

// The primary screen's DPI scale step (dpiScaleStep of its logical DPI).
float dpiScaleFactor();

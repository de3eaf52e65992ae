#pragma once
// What the control window offers a host program that loaded the plug-in with dlopen. The plug-in
// exports nothing but its entry, so such a program reaches the window through Qt's meta-object
// system by these names (the window's tests call each of them so). Qt-free; any thread may read
// the names, the calls belong to the window's thread.

namespace window_meta {

// The window's class: a top-level widget w is the window when w->inherits(kClassName).
inline constexpr const char* kClassName = "TfrmQrCode";

// QStringList LogLinesFrom(int first): the log's lines from the given one on (0: all), oldest
// first, as plain text.
inline constexpr const char* kLogLinesFrom = "LogLinesFrom";

// QImage QrCodePageImage(): makes the QR code page the window's active page and returns a
// picture of the whole window.
inline constexpr const char* kQrCodePageImage = "QrCodePageImage";

// QString PairingPayload(): the payload of the code the window shows ("" before the first).
inline constexpr const char* kPairingPayload = "PairingPayload";

}  // namespace window_meta

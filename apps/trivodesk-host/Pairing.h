#pragma once
// The pairing code outside the window: drawn with block characters for a terminal, and as a
// PNG picture beside the log file for a service without a desktop.
//
// Both encode FormatPairingPayload(address, workplace, employee) as the window does. Pure
// functions apart from the file they write; any thread.

#include <string>

#include "host/QrSymbol.h"

// The symbol in rows of "▀", "▄", "█" and blanks, two module rows per text row, quiet zone
// included. Light modules are drawn as blocks, so that a terminal's light text on a dark
// background shows dark modules on light, as a printed code has them.
std::string TerminalQrCode(const TQrMatrix& aMatrix);

// Writes the symbol as a PNG, aScale pixels per module, black on white; false when the file
// cannot be written.
bool WritePairingPng(const TQrMatrix& aMatrix, const std::string& aFile, int aScale = 8);

// The pairing picture's place: trivoDesk-pairing.png in the log file's folder (a missing data
// home is made first, as the log makes it).
std::string PairingPngPath();

#include "Pairing.h"

#include "data/LogFile.classes.h"
#include "host/QrImage.h"
#include "platform/KnownFolders.h"

std::string TerminalQrCode(const TQrMatrix& aMatrix) {
  const int size = aMatrix.size();
  // Outside the matrix counts as light (the last row pairs with a light one).
  auto light = [&](int aColumn, int aRow) {
    return aRow >= size || !aMatrix.isDark(aColumn, aRow);
  };
  std::string text;
  for (int row = 0; row < size; row += 2) {
    for (int column = 0; column < size; ++column) {
      const bool upper = light(column, row);
      const bool lower = light(column, row + 1);
      text += upper && lower ? "█" : upper ? "▀" : lower ? "▄" : " ";
    }
    text += '\n';
  }
  return text;
}

bool WritePairingPng(const TQrMatrix& aMatrix, const std::string& aFile, int aScale) {
  return WriteQrPng(aMatrix, aFile, aScale);
}

std::string PairingPngPath() {
  // The log's folder may not exist before the first line: it is made as the log makes it.
  platform::createDataHomeFolderForRoot();
  const std::string log = LogFilePath(kLogFileName, kLogFolder);
  // The log's path has the platform's separators ("\\" on Windows).
  const std::size_t separator = log.find_last_of("/\\");
  return log.substr(0, separator + 1) + "trivoDesk-pairing.png";
}

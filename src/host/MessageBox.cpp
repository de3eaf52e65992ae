/*
 * Routes a message box to an installed answerer or, without one, to Qt's modal dialog.
 */
#include "host/MessageBox.h"

#include <QMessageBox>

#include "host/HostTexts.h"

namespace {

// Constructed on first use, so no static initialisation order matters.
TMessageBox::TAnswerer& Answerer() {
  static TMessageBox::TAnswerer answerer;
  return answerer;
}

}  // namespace

void TMessageBox::Information(QWidget* aParent, const QString& aText) {
  if (Answerer()) {
    Answerer()(aText);
    return;
  }
  QMessageBox::information(aParent, QString::fromUtf8(host_texts::kCaption), aText);
}

void TMessageBox::SetAnswerer(TAnswerer aAnswerer) { Answerer() = std::move(aAnswerer); }

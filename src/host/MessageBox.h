#pragma once
// TMessageBox: the window's modal message boxes behind one seam, so that tests answer them
// instead of a user. Window thread only.

#include <QString>
#include <functional>

class QWidget;

class TMessageBox {
 public:
  // Shows a modal box with the text and an OK button; returns when it is closed.
  static void Information(QWidget* aParent, const QString& aText);

  // Tests: every box is handed to the answerer instead of being shown (empty: shown again).
  using TAnswerer = std::function<void(const QString& aText)>;
  static void SetAnswerer(TAnswerer aAnswerer);
};

#pragma once
// Letter case by the workstation's rules: one character's upper-case form, letter by letter
// (a letter with no single upper-case letter, as "ß", stays). Cyrillic letters are mapped on every
// platform. Thread-safe.
namespace platform {
char32_t upperCaseLetter(char32_t letter);
}  // namespace platform

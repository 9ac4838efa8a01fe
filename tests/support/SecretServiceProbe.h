#pragma once
// Whether a Secret Service answers on this session bus (asked once per test
// binary). Key-store tests skip without one; `make test` provides one.
// (GLib's headers stay in the source: their `signals` member meets Qt's macro.)

namespace vivirov::test {

bool secretServiceAnswers();

} // namespace vivirov::test

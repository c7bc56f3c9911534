/*
 * Each function returns the text of one supervisor failure as a QString. Only tunStartFailed takes
 * an argument, an exit code.
 */
#pragma once
// The texts of the supervisor's own failures.

#include <QString>

namespace brimlo::supervisor_text {

QString closing();
QString closed();
QString exitedNeedsInitialize();
QString vanishedBeforeRequest();
QString notInitialized();
QString invalidCaptureMode();
QString exitedBeforeModeSwitch();
QString privilegeMismatch();
QString tunNotCurrent();
QString retirementMismatch();
QString stopWithoutExit();
QString vanishedBeforeStop();
QString survivedTermination();
QString terminationRefused();
QString tunSurvivedControlClose();

QString consentDeclined();
QString tunStartFailed(int exitCode);
QString elevationUnavailable();
QString consentWaitExpired();
QString noControlConnection();

} // namespace brimlo::supervisor_text

/*
 * Prints check results or the pairing code to standard output and returns the status the host
 * programs exit with; refusals go through HostErrorLine instead.
 */
#include "HostModes.h"

#include <cstdio>

#include "Pairing.h"
#include "platform/LogEcho.h"
#include "platform/Network.h"

int RunCheckMode(const THostCheckInput& aInput) {
  bool allOk = true;
  for (const THostCheckResult& result : RunChecks(aInput, THostCheckScope::Full)) {
    std::printf("%s\n", FormatCheckLine(result).c_str());
    // A failure is remembered without ending the loop, so later checks still print: ok, failed, ok
    // gives three lines and status 1.
    allOk = allOk && result.ok;
  }
  return allOk ? 0 : 1;
}

int RunPairingMode(const std::string& aProgram, const std::string& aWpId,
                   const std::string& aEmpId) {
  if (aWpId.empty() || aEmpId.empty()) {
    HostErrorLine(aProgram + ": --pairing needs --wp-id and --emp-id");
    return 1;
  }
  // Looked up only once both ids are present, since the payload needs all three.
  const std::string address = platform::firstLocalIPv4();
  if (address.empty()) {
    HostErrorLine(aProgram +
                  ": this machine has no network address besides loopback for the phones to reach");
    return 1;
  }
  const std::string payload = FormatPairingPayload(address, aWpId, aEmpId);
  std::fputs(TerminalQrCode(EncodePairingSymbol(payload)).c_str(), stdout);
  std::printf("Pairing payload: %s\n", payload.c_str());
  return 0;
}

void HostErrorLine(const std::string& aText) {
  // The prefix must open the line, where the journal looks for a priority.
  std::fprintf(stderr, "%s%s\n",
               platform::logecho::priorityPrefix(platform::logecho::Severity::Error).c_str(),
               aText.c_str());
}

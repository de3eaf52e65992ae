#pragma once
// The host programs' modes that end before the plug-in is loaded, shared by trivodesk-host and
// trivodesk-host.exe so that both print the same lines and end with the same status:
//   --check    every check of the deployment (host/DeploymentChecks.h), one line each;
//   --pairing  the pairing code in block characters and its payload.
// Both run on the program's main thread.

#include <string>

#include "host/DeploymentChecks.h"

// 0 when every check passed, 1 otherwise.
int RunCheckMode(const THostCheckInput& aInput);

// 0 after printing the code; 1 (with a line on standard error) without a workplace or employee
// id, or without a network address besides loopback.
int RunPairingMode(const std::string& aProgram, const std::string& aWpId,
                   const std::string& aEmpId);

// A line of the program's own on standard error, with the journal's priority when it is there.
void HostErrorLine(const std::string& aText);

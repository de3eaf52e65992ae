#pragma once
// Process-wide settings that a test changes for itself and must give back, also when it fails
// midway (an ASSERT returns early): the deployment settings in force.
//
//   testsupport::ScopedSettings scoped;     // the settings in force are kept
//   scoped.settings.pushSendEndpoint = ...; // then changed for this test
//   scoped.apply();
//   ...                                     // the kept ones are back at the scope's end

#include "platform/DeploymentSettings.h"

namespace testsupport {

class ScopedSettings {
 public:
  ScopedSettings()
      : settings(platform::DeploymentSettings::current()), saved_(settings) {}
  ~ScopedSettings() { platform::DeploymentSettings::setCurrent(saved_); }
  ScopedSettings(const ScopedSettings&) = delete;
  ScopedSettings& operator=(const ScopedSettings&) = delete;

  // Puts `settings` in force.
  void apply() const { platform::DeploymentSettings::setCurrent(settings); }

  platform::DeploymentSettings settings;

 private:
  const platform::DeploymentSettings saved_;
};

}  // namespace testsupport

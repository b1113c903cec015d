// The application as the application tests and benchmarks start it: Vulkan,
// no configuration file and no per-user data folder, idle work off (its loop
// burns the processor on a software driver), and the F3DEX2 microcode table
// installed once it is set up. Each test sets the rest before `setup`.
#pragma once

#include <memory>

#include "tessel_application.h"

namespace application_test {

// A configuration that reads and writes no file.
inline Tessel::ApplicationConfiguration testConfiguration() {
  Tessel::ApplicationConfiguration configuration;
  configuration.detectDataPath = false;
  configuration.useConfigurationFile = false;
  return configuration;
}

// The application over `core`, not yet set up.
inline std::unique_ptr<Tessel::Application> testApplication(const Tessel::Application::Core& core,
                                                            const Tessel::ApplicationConfiguration& configuration) {
  auto app = std::make_unique<Tessel::Application>(core, configuration);
  app->userConfig.graphicsAPI = Tessel::UserConfiguration::GraphicsAPI::Vulkan;
  app->userConfig.idleWorkActive = false;
  return app;
}

// Pictures that tests read pixel by pixel: the console's resolution, no
// texture filtering, the black borders kept. Before `setup`.
inline void pixelExact(Tessel::Application& app) {
  app.userConfig.filtering = Tessel::UserConfiguration::Filtering::Nearest;
  app.userConfig.resolution = Tessel::UserConfiguration::Resolution::Original;
  app.enhancementConfig.removeBlackBorders = false;
}

// Display lists are read with the table of `ucode`.
inline void useGBI(Tessel::Application& app, Tessel::GBIUCode ucode) {
  Tessel::GBI* gbi = app.interpreter->manager.setupGBI(ucode);
  app.interpreter->currentGBI = gbi;
  app.state->setGBI(gbi);
}

// Display lists are read with the F3DEX2 microcode table.
inline void useF3DEX2(Tessel::Application& app) { useGBI(app, Tessel::GBIUCode::F3DEX2); }

}  // namespace application_test

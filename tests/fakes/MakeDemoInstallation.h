#pragma once

#include <QString>

#include <stdexcept>

// Puts the demo installation into `dir` (standing for the common application data folder); throws
// std::runtime_error when it cannot. On POSIX systems scripts/make-demo-installation makes it; on
// Windows, where no bash runs, it is copied from the one scripts/test-windows made with that script
// (the folder PELORIN_TEST_DEMO_INSTALLATION names).
void MakeDemoInstallation(const QString& dir);

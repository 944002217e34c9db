// Diagnostics of the rig tests go to a temporary folder.
#include "core/diagnostics.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

class RigEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ravelk::diagnostics::configure(dir_.path()); }

private:
    QTemporaryDir dir_;
};

const auto *registered = ::testing::AddGlobalTestEnvironment(new RigEnvironment);

}  // namespace

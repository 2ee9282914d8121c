// Registering the control files in a class registry file of the test's own.
#include "control_registry.h"

#include <gtest/gtest.h>

#include "scratch_dir.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using namespace zelm::controls;
namespace fs = std::filesystem;

const char *const kButton = "{034D622A-7928-4E3E-AA96-C2E4B6D53C72}";
const char *const kLed = "{248CC8D4-0B02-4334-BC02-BDA327A604D9}";

class Registration : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ = zelm::controls::testing::ScratchDir(std::string("control_registry_test.") +
                                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
        path_ = (dir_ / "controls.reg").string();
    }
    void TearDown() override { fs::remove_all(dir_); }

    ControlRegistry Read() {
        ControlRegistry registry;
        std::string error;
        EXPECT_TRUE(registry.Load(path_, error)) << error;
        return registry;
    }
    RegistrationResult Run(const std::string &library, bool enter) {
        return RegisterControlLibrary(path_, library, enter, message_);
    }
    std::string Text() {
        std::ifstream file(path_);
        return std::string(std::istreambuf_iterator<char>(file), {});
    }

    fs::path dir_;
    std::string path_, message_;
};

TEST_F(Registration, BothControlFilesComeAndGoWithTheirPages) {
    ASSERT_EQ(Run(BUTTONLED_LIBRARY, true), RegistrationResult::Ok) << message_;
    ASSERT_EQ(Run(LED_LIBRARY, true), RegistrationResult::Ok) << message_;
    ControlRegistry registry = Read();
    ASSERT_EQ(registry.entries().size(), 6u);
    ASSERT_EQ(registry.Controls().size(), 2u);
    EXPECT_EQ(registry.Controls()[0].prog_id, "ZELMBUTTONLED.ZELMButtonLEDCtrl.1");
    EXPECT_EQ(registry.Controls()[1].prog_id, "ZELMDIGITALLED.ZELMDigitalLEDCtrl.1");
    EXPECT_EQ(registry.FindProgId("ZELMButtonLED.CZELMButtonLEDPpg3")->kind, "page");
    EXPECT_EQ(registry.Find(kLed)->library, fs::canonical(LED_LIBRARY).string());

    std::string error;
    const ClassDescriptor *button = RegisteredClass(registry, kButton, error);
    ASSERT_TRUE(button) << error;
    EXPECT_EQ(button->type_name, "ZELMButtonLED Control");
    EXPECT_EQ(button->factory()->descriptor().class_id, kButton);

    // Registering again changes nothing.
    const std::string before = Text();
    ASSERT_EQ(Run(BUTTONLED_LIBRARY, true), RegistrationResult::Ok);
    EXPECT_EQ(Text(), before);

    ASSERT_EQ(Run(BUTTONLED_LIBRARY, false), RegistrationResult::Ok) << message_;
    registry = Read();
    EXPECT_EQ(registry.entries().size(), 2u);
    EXPECT_FALSE(RegisteredClass(registry, kButton, error));
    EXPECT_EQ(error, std::string("the control class ") + kButton + " is not registered");
    ASSERT_EQ(Run(LED_LIBRARY, false), RegistrationResult::Ok);
    EXPECT_TRUE(Read().entries().empty());
}

TEST_F(Registration, UnreadableDescriptorsWriteNothing) {
    ASSERT_EQ(Run(LED_LIBRARY, true), RegistrationResult::Ok);
    const std::string before = Text();
    std::ofstream(dir_ / "text.so") << "not a shared object\n";
    for (const std::string &library :
         {std::string(NOT_A_CONTROL_LIBRARY), (dir_ / "missing.so").string(), (dir_ / "text.so").string()}) {
        EXPECT_EQ(Run(library, true), RegistrationResult::DescriptorsUnreadable) << library;
        EXPECT_EQ(message_.rfind("Cannot read the control classes of " + library + ": ", 0), 0u) << message_;
        EXPECT_EQ(message_.find(library, message_.find(library) + 1), std::string::npos) << "the file is named once: " << message_;
        EXPECT_EQ(Run(library, false), RegistrationResult::DescriptorsUnreadable);
        EXPECT_EQ(Text(), before);
    }
}

TEST_F(Registration, AClassThatFailsIsReportedAndTheOthersEntered) {
    // Another class already holds the button's ProgID.
    std::ofstream(path_) << "{00000000-0000-0000-0000-000000000001}\tcontrol\tZELMBUTTONLED.ZELMButtonLEDCtrl.1\t"
                            "Other\t/opt/other.so\n";
    EXPECT_EQ(Run(BUTTONLED_LIBRARY, true), RegistrationResult::ClassFailed);
    EXPECT_EQ(message_, std::string("Could not register class ") + kButton +
                            " (ZELMBUTTONLED.ZELMButtonLEDCtrl.1): its ProgID belongs to class "
                            "{00000000-0000-0000-0000-000000000001}");
    ControlRegistry registry = Read();
    EXPECT_FALSE(registry.Find(kButton));
    EXPECT_EQ(registry.entries().size(), 4u) << "the old entry and the three pages";
}

TEST_F(Registration, APathTheRegistryCannotHoldWritesNothing) {
    for (const char *name : {"tab\tled.so", "line\nled.so", "return\rled.so"}) {
        const fs::path copy = dir_ / name;
        fs::copy_file(LED_LIBRARY, copy);
        EXPECT_EQ(Run(copy.string(), true), RegistrationResult::PathUnfit) << name;
        EXPECT_EQ(message_, "Cannot register " + fs::canonical(copy).string() +
                                ": the class registry cannot hold a path with a tab or a line end");
        EXPECT_FALSE(fs::exists(path_)) << name;
    }
    ASSERT_EQ(Run(BUTTONLED_LIBRARY, true), RegistrationResult::Ok);
    const std::string before = Text();
    EXPECT_EQ(Run((dir_ / "tab\tled.so").string(), true), RegistrationResult::PathUnfit);
    EXPECT_EQ(Text(), before);
    EXPECT_EQ(Run(LED_LIBRARY, true), RegistrationResult::Ok) << "the registry is whole: " << message_;
}

TEST_F(Registration, UnregisteringAFileNeverRegisteredChangesNothing) {
    EXPECT_EQ(Run(LED_LIBRARY, false), RegistrationResult::NothingRegistered);
    EXPECT_EQ(message_, "No class of " + fs::canonical(LED_LIBRARY).string() +
                            " is registered: nothing was unregistered");
    EXPECT_FALSE(fs::exists(path_)) << "no registry file is made";
    ASSERT_EQ(Run(BUTTONLED_LIBRARY, true), RegistrationResult::Ok);
    const std::string before = Text();
    EXPECT_EQ(Run(LED_LIBRARY, false), RegistrationResult::NothingRegistered);
    EXPECT_EQ(Text(), before);
}

TEST_F(Registration, ADamagedRegistryIsRefusedAndKept) {
    std::ofstream(path_) << "not a registry line\n";
    const std::string before = Text();
    EXPECT_EQ(Run(LED_LIBRARY, true), RegistrationResult::DescriptorsUnreadable);
    EXPECT_EQ(message_, "the class registry " + path_ + " is damaged at line 1");
    EXPECT_EQ(Text(), before);
}

}  // namespace

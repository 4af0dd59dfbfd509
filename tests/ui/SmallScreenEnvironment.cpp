// One QApplication for the small-screen tests: a 1280x800 screen at a scale factor of 2, so
// 640x400 to lay windows out on. Headless on Qt's offscreen platform unless a platform was
// asked for (xcb on a virtual screen of that size, as the slow run does). Qt's own settings
// (those of its file dialog) start empty, so what a user's last dialog left does not count.
// TARNWICK_TEST_PLATFORM_THEME names a platform theme (gtk3) to run under.
#include "support/TempDir.h"

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

class SmallScreenEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
        if (platform.isEmpty() || platform == "offscreen")
            qputenv("QT_QPA_PLATFORM",
                    "offscreen:configfile=" TARNWICK_TEST_DATA "/ui/offscreen-1280x800.json");
        qputenv("QT_SCALE_FACTOR", "2");
        // A platform theme's own file dialog would wait for a person; only the test that
        // asks which dialog Browser gets runs with one (see SmallScreenTest).
        const QByteArray theme = qgetenv("TARNWICK_TEST_PLATFORM_THEME");
        if (theme.isEmpty())
            qunsetenv("QT_QPA_PLATFORMTHEME");
        else
            qputenv("QT_QPA_PLATFORMTHEME", theme);
        m_config = std::make_unique<tarnwick::test::TempDir>();
        qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(m_config->Path().string()));
        m_application = std::make_unique<QApplication>(m_argc, m_argv);
    }
    void TearDown() override {
        m_application.reset();
        m_config.reset();
    }

private:
    int m_argc = 1;
    char m_name[22] = "ui_small_screen_tests";
    char* m_argv[2] = {m_name, nullptr};
    std::unique_ptr<tarnwick::test::TempDir> m_config;
    std::unique_ptr<QApplication> m_application;
};

[[maybe_unused]] ::testing::Environment* const g_environment =
    ::testing::AddGlobalTestEnvironment(new SmallScreenEnvironment);

} // namespace

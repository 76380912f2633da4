#pragma once

// What the window tests and the shot programs share: a configuration signed
// in to the drive emulator, and the shot programs' output folder.

#include "drive/uGoogleAuth.h"
#include "foundation/uAppConfig.h"
#include "platform/DateTime.h"
#include "tools/drive-emulator/DriveEmulator.h"

#include <QDir>
#include <QEventLoop>
#include <QGuiApplication>
#include <QPixmap>
#include <QScreen>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <optional>
#include <string>

namespace strovik::test {

// Points the configuration at the emulator and writes a token cache for it,
// so the windows' engines work against it.
inline void ConnectToEmulator(TAppConfig& config, emulator::TDriveEmulator& drive,
                              const std::string& accountName = "Test Hesabi") {
    config.SetClientID("test-client");
    config.SetClientSecret("test-secret");
    config.SetAccountName(accountName);
    config.SetDriveApiUrl(drive.BaseUrl());
    config.SetOAuthTokenUrl(drive.TokenUrl());
    config.SetOAuthAuthUrl(drive.AuthUrl());
    const emulator::TTokenPair tokens = drive.IssueTokens();
    TGoogleAuth auth("test-client", "test-secret", 0, false,
                     TOAuthEndpoints{drive.TokenUrl(), drive.AuthUrl()});
    auth.SetTokenData(
        {tokens.AccessToken, tokens.RefreshToken, platform::IncSecond(platform::Now(), tokens.ExpiresIn)});
    auth.SaveTokens(config.GetGoogleTokenCachePath());
}

// A shot program's one argument, the folder its pictures go to (made when
// missing); nothing, after the usage line, without it.
inline std::optional<QDir> ShotOutputFolder(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUTPUT_FOLDER\n", argv[0]);
        return std::nullopt;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    QDir().mkpath(out.path());
    return out;
}

// On a screen with less room than the window's design size, the whole
// screen as a person sees it (the window manager's frame included) is saved
// too; true when nothing had to be saved or it was.
inline bool SaveScreenWhenSmall(const QWidget& window, const QSize& design, const QString& path) {
    QScreen* screen = window.screen();
    if (!screen || (screen->size().width() >= design.width() && screen->size().height() >= design.height()))
        return true;
    // The window manager places and frames the window first.
    QEventLoop settle;
    QTimer::singleShot(700, &settle, &QEventLoop::quit);
    settle.exec();
    return screen->grabWindow(0).save(path);
}

}  // namespace strovik::test

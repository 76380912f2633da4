#include "service/uManagerCommandLine.h"

#include "drive/uDriveQuotaManager.h"
#include "drive/uGoogleAuth.h"
#include "platform/Process.h"
#include "platform/TextUtils.h"
#include "service/uServiceManager.h"

#include <exception>
#include <istream>
#include <mutex>
#include <ostream>
#include <thread>

namespace strovik {

namespace {

// A message of the sign-in, worded for a box, as terminal lines.
std::string TerminalText(std::string text) {
    std::string lines;
    for (const char c : text)
        if (c != '\r') lines += c;
    return lines;
}

// Opens the address where someone can see a browser; on a server the
// printed address is all there is.
void OpenInBrowserWhereDisplayed(const std::string& url, std::ostream& err) {
    if (!platform::DesktopDisplayAvailable()) return;
    std::string startError;
    if (!platform::OpenWithDesktop(url, startError))
        err << "Tarayici acilamadi: " << startError << "\n";
}

// The sign-in on a terminal: the address is printed (and opened where a
// display exists), the pasted callback address or code is read from the
// input while the browser may still come back to the loopback listener.
class TTerminalAuthPrompt final : public IAuthPrompt {
public:
    TTerminalAuthPrompt(std::shared_ptr<std::istream> in, std::ostream& out, std::ostream& err,
                        std::function<void(const std::string&)> openBrowser)
        : FIn(std::move(in)), FOut(out), FErr(err), FOpenBrowser(std::move(openBrowser)) {}
    ~TTerminalAuthPrompt() override { StopPasteReading(); }

    void OpenUrl(const std::string& url) override {
        FOut << "Yetkilendirme adresi:\n"
             << url << "\n\n"
             << "Bu adresi bir tarayicida acip Google hesabinizla giris yapin. Tarayici bu bilgisayarda "
                "degilse, giristen sonra adres cubugundaki tam adresi (veya yalnizca code= degerini) buraya "
                "yapistirip Enter'a basin.\n"
             << std::flush;
        if (FOpenBrowser)
            FOpenBrowser(url);
        else
            OpenInBrowserWhereDisplayed(url, FErr);
    }
    void ShowMessage(const std::string& text) override { FOut << TerminalText(text) << "\n" << std::flush; }
    std::string GetClipboardText() override { return {}; }

    bool StartPasteReading(std::function<void(const std::string&)> pasted) override {
        if (!FIn) return false;
        FPaste = std::make_shared<TPasteState>();
        FPaste->Pasted = std::move(pasted);
        // A line being read cannot be taken back: the reader is left to
        // itself when the browser answers first, holding what it uses.
        std::thread([in = FIn, paste = FPaste] {
            std::string line;
            while (std::getline(*in, line)) {
                std::lock_guard lock(paste->Lock);
                if (!paste->Active) return;
                if (!Trim(line).empty()) paste->Pasted(line);
            }
        }).detach();
        return true;
    }
    void StopPasteReading() override {
        if (!FPaste) return;
        std::lock_guard lock(FPaste->Lock);
        FPaste->Active = false;
        FPaste->Pasted = nullptr;
    }

private:
    struct TPasteState {
        std::mutex Lock;
        bool Active = true;
        std::function<void(const std::string&)> Pasted;
    };

    std::shared_ptr<std::istream> FIn;
    std::ostream& FOut;
    std::ostream& FErr;
    std::function<void(const std::string&)> FOpenBrowser;
    std::shared_ptr<TPasteState> FPaste;
};

int Authorize(TManagerCommandLineContext& context) {
    try {
        TAppConfig& config = context.Config();
        TGoogleAuth auth(config.GetClientID(), config.GetClientSecret(), config.GetAuthPort(), true,
                         TOAuthEndpoints{config.GetOAuthTokenUrl(), config.GetOAuthAuthUrl()});
        TTerminalAuthPrompt prompt(context.In, context.Out, context.Err, context.OpenBrowser);
        auth.SetPrompt(&prompt);
        if (!auth.Authenticate()) {
            context.Err << "Yetkilendirme tamamlanamadi.\n";
            return 1;
        }
        // The service reads the tokens from this file.
        const std::string path = config.GetGoogleTokenCachePath();
        auth.SaveTokens(path);
        context.Out << "Tokenlar kaydedildi: " << path << "\n";
        return 0;
    } catch (const std::exception& e) {
        context.Err << "Hata: " << e.what() << "\n";
        return 1;
    }
}

int RunPlan(TManagerCommandLineContext& context, const std::string& planID) {
    size_t lastLength = 0;
    const TUploadProgress progress = [&](int64_t sent, int64_t total) {
        const int64_t percent = total > 0 ? sent * 100 / total : 0;
        std::string line = "Yukleniyor: " + FormatByteSize(sent) + " / " + FormatByteSize(total) + " (%" +
                           std::to_string(percent) + ")";
        // Blanks over the rest of a longer line before.
        const size_t length = line.size();
        if (length < lastLength) line.append(lastLength - length, ' ');
        lastLength = length;
        context.Out << "\r" << line << std::flush;
    };
    std::string message;
    bool ok = false;
    try {
        ok = context.RunPlan(planID, message, progress);
    } catch (const std::exception& e) {
        message = std::string("Hata: ") + e.what();
    }
    if (lastLength > 0) context.Out << "\n";
    if (message.empty()) message = ok ? "Plan calistirildi." : "Plan calistirilamadi.";
    (ok ? context.Out : context.Err) << message << "\n" << std::flush;
    return ok ? 0 : 1;
}

}  // namespace

std::string ManagerUsageText() {
    return "Kullanim: Strovik [--service-op install|uninstall|start|stop | --authorize | --run-plan PLAN_ID "
           "| "
           "--help]\n"
           "  --service-op ISLEM  Servisi kurar (install), kaldirir (uninstall), baslatir (start) veya\n"
           "                      durdurur (stop).\n"
           "  --authorize         Google hesabini yetkilendirir; tokenlar servisin okudugu dosyaya yazilir.\n"
           "  --run-plan PLAN_ID  Bir plani hemen calistirir ve ilerlemesini gosterir.\n"
           "  --help              Bu metni gosterir.\n"
           "Cikis kodu: 0 basari, 1 hata, 2 gecersiz arguman.\n"
           "STROVIK_CONFIG_DIR yapilandirma dizinini dogrudan belirler.\n";
}

TManagerCommand ParseManagerCommandLine(const std::vector<std::string>& arguments) {
    TManagerCommand command;
    const auto take = [&command](TManagerCommandKind kind, std::string argument) {
        if (command.Kind != TManagerCommandKind::None) {
            command = {TManagerCommandKind::Invalid, "Yalnizca bir islem verilebilir."};
            return false;
        }
        command = {kind, std::move(argument)};
        return true;
    };
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool hasNext = i + 1 < arguments.size();
        bool taken = true;
        if (SameText(argument, "--service-op")) {
            // Without an operation it counts as nothing at all.
            const std::string operation = hasNext ? Trim(arguments[++i]) : std::string();
            if (!operation.empty()) taken = take(TManagerCommandKind::ServiceOperation, operation);
        } else if (SameText(argument, "--authorize")) {
            taken = take(TManagerCommandKind::Authorize, {});
        } else if (SameText(argument, "--run-plan")) {
            const std::string planID = hasNext ? Trim(arguments[++i]) : std::string();
            if (planID.empty()) return {TManagerCommandKind::Invalid, "--run-plan bir plan ID'si bekler."};
            taken = take(TManagerCommandKind::RunPlan, planID);
        } else if (SameText(argument, "--help") || SameText(argument, "-h")) {
            taken = take(TManagerCommandKind::Help, {});
        } else {
            return {TManagerCommandKind::Invalid, "Bilinmeyen arguman: " + argument};
        }
        if (!taken) return command;
    }
    return command;
}

std::optional<int> HandleManagerCommandLine(const std::vector<std::string>& arguments,
                                            TManagerCommandLineContext& context) {
    const TManagerCommand command = ParseManagerCommandLine(arguments);
    switch (command.Kind) {
        case TManagerCommandKind::None:
            return std::nullopt;
        case TManagerCommandKind::Help:
            context.Out << ManagerUsageText();
            return 0;
        case TManagerCommandKind::Invalid:
            context.Err << command.Argument << "\n" << ManagerUsageText();
            return 2;
        case TManagerCommandKind::ServiceOperation: {
            int exitCode = 1;
            const TServiceMessage printMessage = [&context](const std::string& text, bool success) {
                (success ? context.Out : context.Err) << text << "\n";
            };
            const bool handled = HandleServiceCommandLine(
                arguments, context.ShowServiceMessage ? context.ShowServiceMessage : printMessage, exitCode);
            if (!handled) return std::nullopt;  // the first "--service-op" had no operation
            return exitCode;
        }
        case TManagerCommandKind::Authorize:
            return Authorize(context);
        case TManagerCommandKind::RunPlan:
            return RunPlan(context, command.Argument);
    }
    return 2;
}

}  // namespace strovik

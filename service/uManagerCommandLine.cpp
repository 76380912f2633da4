/*
 * Turns the program's arguments into one command, carries it out and gives back an exit code, or
 * no value when the caller should go on without one. Parsing is kept apart from acting:
 * ParseManagerCommandLine reads the arguments into a TManagerCommand and reports mistakes as a
 * command of the Invalid kind, and HandleManagerCommandLine then chooses the function to run. The
 * configuration, clock, engines, streams and plan runner come from the context. Exceptions from
 * signing in, running a plan or a status, listing or restore command are caught here and become a
 * message and a code.
 */
#include "service/uManagerCommandLine.h"

#include "drive/uDriveQuotaManager.h"
#include "drive/uGoogleAuth.h"
#include "plans/uBackupPlans.h"
#include "platform/Process.h"
#include "platform/TextUtils.h"
#include "service/uHeadlessCommands.h"
#include "service/uServiceManager.h"

#include <algorithm>
#include <exception>
#include <istream>
#include <mutex>
#include <ostream>
#include <thread>

namespace strovik {

namespace {

// A message worded for a box (the sign-in's, a service operation's) as
// terminal lines. Its line breaks stay; a server's reply or a tool's output
// in it shows its other control characters escaped.
std::string TerminalText(const std::string& text) {
    // Split before escaping, since escaping the whole text would turn its line breaks into visible
    // codes as well. "a\r\nb" becomes "a\r" and "b", loses the carriage return, and is joined as
    // two clean lines.
    std::vector<std::string> lines = SplitString(text, '\n');
    for (std::string& line : lines) {
        if (EndsWith(line, "\r")) line.pop_back();
        line = EscapeControlChars(line);
    }
    return JoinStrings(lines, "\n");
}

// Opens the address where someone can see a browser; on a server the
// printed address is all there is.
void OpenInBrowserWhereDisplayed(const std::string& url, std::ostream& err) {
    // Having no display is the normal case on a server, so it is passed over without a message.
    if (!platform::DesktopDisplayAvailable()) return;
    std::string startError;
    if (!platform::OpenWithDesktop(url, startError))
        err << "Tarayici acilamadi: " << EscapeControlChars(startError) << "\n";
}

// The sign-in on a terminal: the address is printed (and opened where a
// display exists), the pasted callback address or code is read from the
// input while the browser may still come back to the loopback listener.
class TTerminalAuthPrompt final : public IAuthPrompt {
public:
    // The input is shared because the reading thread can outlive this object; the two output
    // streams are plain references and have to outlive it.
    TTerminalAuthPrompt(std::shared_ptr<std::istream> in, std::ostream& out, std::ostream& err,
                        std::function<void(const std::string&)> openBrowser)
        : FIn(std::move(in)), FOut(out), FErr(err), FOpenBrowser(std::move(openBrowser)) {}
    // Switches the reader off, so a line typed after the sign-in is over does not call back into
    // it.
    ~TTerminalAuthPrompt() override { StopPasteReading(); }

    // The sign-in address is printed in full: on a server the browser is on
    // another computer, which the listener's one-time page on this one's
    // loopback would not reach. Printed, it stays on the user's own terminal.
    void ShowSignInAddress(const std::string& url) override {
        FOut << "Yetkilendirme adresi:\n"
             << EscapeControlChars(url) << "\n\n"
             << "Bu adresi bir tarayicida acip Google hesabinizla giris yapin. Tarayici bu bilgisayarda "
                "degilse, giristen sonra adres cubugundaki tam adresi (veya yalnizca code= degerini) buraya "
                "yapistirip Enter'a basin.\n"
             << std::flush;
    }
    // The browser started here gets only the listener's one-time page: its
    // command line is open to every account of the machine.
    void OpenUrl(const std::string& url) override {
        // An opener from the context takes the place of the desktop's.
        if (FOpenBrowser)
            FOpenBrowser(url);
        else
            OpenInBrowserWhereDisplayed(url, FErr);
    }
    void ShowMessage(const std::string& text) override { FOut << TerminalText(text) << "\n" << std::flush; }
    std::string GetClipboardText() override { return {}; }

    bool StartPasteReading(std::function<void(const std::string&)> pasted) override {
        // Without an input there is nothing to paste into: no thread starts, and FPaste stays as
        // it was.
        if (!FIn) return false;
        // Each start gets its own state. A reader still waiting from an earlier, stopped round
        // keeps the old one and cannot deliver into the new round.
        FPaste = std::make_shared<TPasteState>();
        FPaste->Pasted = std::move(pasted);
        // A line being read cannot be taken back: the reader is left to
        // itself when the browser answers first, holding what it uses.
        std::thread([in = FIn, paste = FPaste] {
            std::string line;
            // Ends at the end of the input or on a read error, and the thread with it. The wait
            // for a line happens outside the lock, so StopPasteReading does not have to wait for
            // the user to type.
            while (std::getline(*in, line)) {
                // Held during the callback as well: once StopPasteReading returns, no callback is
                // running and none will start. The callback must therefore not call
                // StopPasteReading itself, as it would wait for a mutex its own thread holds.
                std::lock_guard lock(paste->Lock);
                // Stopped while waiting for input: the line just read is dropped and the thread
                // ends.
                if (!paste->Active) return;
                // Blank lines are skipped. Reading goes on after a delivered line, so a wrong
                // paste can be followed by another.
                if (!Trim(line).empty()) paste->Pasted(line);
            }
        }).detach();
        return true;
    }
    void StopPasteReading() override {
        // Nothing was started, as when there is no input.
        if (!FPaste) return;
        std::lock_guard lock(FPaste->Lock);
        FPaste->Active = false;
        // Frees what the callback holds now; the state itself can live on for as long as the
        // thread waits for a line.
        FPaste->Pasted = nullptr;
    }

private:
    // Owned jointly by the prompt and its reading thread, so it lasts until the later of the two
    // lets go. Once the thread runs, Active and Pasted are touched only under Lock.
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
                         OAuthEndpointsOf(config));
        TTerminalAuthPrompt prompt(context.In, context.Out, context.Err, context.OpenBrowser);
        // Passed as a pointer, so the prompt has to stay alive for the whole of Authenticate.
        auth.SetPrompt(&prompt);
        // On a refused or abandoned sign-in the function returns before SaveTokens, and the token
        // file is not written.
        if (!auth.Authenticate()) {
            context.Err << "Yetkilendirme tamamlanamadi.\n";
            return 1;
        }
        // The service reads the tokens from this file.
        const std::string path = config.GetGoogleTokenCachePath();
        auth.SaveTokens(path);
        context.Out << "Tokenlar kaydedildi: " << EscapeControlChars(path) << "\n";
        return 0;
    } catch (const std::exception& e) {
        // Covers the configuration, the sign-in and the saving alike, so tokens that could not be
        // written also give 1.
        context.Err << "Hata: " << EscapeControlChars(e.what()) << "\n";
        return 1;
    }
}

// The ID of the plan a command-line key names, as the other commands take
// it: an ID (without regard to case) or an exact name that one plan alone
// has. Otherwise a message and false.
bool ResolvePlanKey(TManagerCommandLineContext& context, const std::string& key, std::string& planID,
                    std::string& message) {
    const TBackupPlanList plans = TBackupPlanStore(context.Config().GetConfigDir()).LoadPlans();
    TBackupPlan plan;
    if (!FindPlanByIDOrName(plans, key, plan)) {
        message = "Plan bulunamadi: " + key;
        return false;
    }
    const auto sameName = [&key](const TBackupPlan& candidate) { return candidate.Name == key; };
    // Checked just when the key matched by name. With two plans called "Gece", the key "Gece" is
    // refused, as it is not clear which one to run, while either plan's ID is accepted.
    if (!SameText(plan.ID, key) && std::count_if(plans.begin(), plans.end(), sameName) > 1) {
        message = "Bu adda birden fazla plan var: " + key + " (plani ID'si ile verin)";
        return false;
    }
    // The ID as stored, which may differ from the typed key in case.
    planID = plan.ID;
    return true;
}

int RunPlan(TManagerCommandLineContext& context, const std::string& planKey) {
    // Declared outside the try block, so the line can still be ended after an exception.
    TTerminalProgressLine line(context.Out, "Yukleniyor");
    const TUploadProgress progress = [&line](int64_t sent, int64_t total) { line.Show(sent, total); };
    std::string message;
    bool ok = false;
    try {
        std::string planID;
        // When the key names no single plan, nothing runs: ok stays false and message already
        // holds the reason.
        if (ResolvePlanKey(context, planKey, planID, message))
            ok = context.RunPlan(planID, message, progress);
    } catch (const std::exception& e) {
        message = std::string("Hata: ") + e.what();
    }
    // Ends the progress line first, so the result starts on a line of its own.
    line.Finish();
    // A run that gives no message still gets a line telling how it went.
    if (message.empty()) message = ok ? "Plan calistirildi." : "Plan calistirilamadi.";
    (ok ? context.Out : context.Err) << EscapeControlChars(message) << "\n" << std::flush;
    return ok ? 0 : 1;
}

// Runs the status, listing and restore commands, whose exit code is passed on as it is.
int RunHeadlessCommand(TManagerCommandLineContext& context, const TManagerCommand& command) {
    try {
        TAppConfig& config = context.Config();
        // Built inside the try block, because getting the configuration can fail and has to be
        // answered with an exit code too.
        const THeadlessContext headless{
            config, context.Clock(), context.NewEngine, context.QueryServiceState, context.Out, context.Err};
        switch (command.Kind) {
            case TManagerCommandKind::Status:
                return PrintPlanStatus(headless, command.Json);
            case TManagerCommandKind::ListBackups:
                return ListPlanBackupFiles(headless, command.Argument);
            case TManagerCommandKind::ListRevisions:
                return ListPlanFileRevisions(headless, command.Argument, command.File);
            // Stands for Restore, the one other kind HandleManagerCommandLine sends here. A new
            // kind sent here needs its own case, or it would run as a restore.
            default:
                return RestorePlanBackups(headless, command.Argument, command.File, command.Revision,
                                          command.TargetDir);
        }
    } catch (const std::exception& e) {
        context.Err << "Hata: " << EscapeControlChars(e.what()) << "\n";
        // The status is read by monitoring tools: a configuration it cannot
        // read is its own answer.
        return command.Kind == TManagerCommandKind::Status ? 2 : 1;
    }
}

}  // namespace

// Printed to Out for --help and to Err after a refused command line. It states the exit codes that
// the commands return, so a change to those has to be made here too.
std::string ManagerUsageText() {
    return "Kullanim: Strovik [ISLEM]\n"
           "  (islem yok)         Pencereleri acar.\n"
           "  --service-op ISLEM  Servisi kurar (install), kaldirir (uninstall), baslatir (start),\n"
           "                      durdurur (stop; calisan plan biter) veya birimini yeniler (update).\n"
           "  --authorize         Google hesabini yetkilendirir; tokenlar servisin okudugu dosyaya yazilir.\n"
           "  --run-plan PLAN     Bir plani hemen calistirir ve ilerlemesini gosterir.\n"
           "  --status [--json]   Planlarin durumu, sonraki calisma zamanlari ve servis durumu.\n"
           "                      Cikis kodu 1: etkin bir planin son calismasi hatali ya da servis\n"
           "                      calisiyor ama kalp atisi yok, gecikmis ya da hata bildiriyor;\n"
           "                      2: planlar okunamiyor ya da plan dosyasi kenara alinmis.\n"
           "  --list-backups PLAN Planin Drive'daki yedek dosyalari, en yenisi ustte.\n"
           "  --list-revisions PLAN DOSYA\n"
           "                      Bir dosyanin Drive surumleri, en yenisi ustte.\n"
           "  --restore PLAN [DOSYA [--revision SURUM]] --to KLASOR\n"
           "                      Planin tum dosyalarini, bir dosyayi ya da bir surumunu (tarihli adla)\n"
           "                      klasore indirir; var olan dosyalarin ustune yazmaz.\n"
           "  --help              Bu metni gosterir.\n"
           "PLAN: planin ID'si ya da tam adi. DOSYA: --list-backups'in gosterdigi ad.\n"
           "Cikis kodu: 0 basari, 1 hata, 2 gecersiz arguman.\n"
           "STROVIK_CONFIG_DIR yapilandirma dizinini dogrudan belirler.\n";
}

TManagerCommand ParseManagerCommandLine(const std::vector<std::string>& arguments) {
    TManagerCommand command;
    // A refusal is a fresh command, so nothing parsed so far leaks into it; its Argument carries
    // the message.
    const auto invalid = [](std::string message) {
        TManagerCommand refused;
        refused.Kind = TManagerCommandKind::Invalid;
        refused.Argument = std::move(message);
        return refused;
    };
    const auto isOption = [](const std::string& argument) { return StartsText("--", argument); };
    bool json = false;
    bool revisionGiven = false;
    bool targetGiven = false;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        const bool hasNext = i + 1 < arguments.size();
        // The operand after an option; empty when there is none.
        const auto operand = [&]() -> std::string {
            // A following option is left in place and counts as a missing operand: "--run-plan
            // --status" is refused for lack of a plan. A plan or file name that begins with "--"
            // can thus not be given here.
            if (i + 1 >= arguments.size() || isOption(arguments[i + 1])) return {};
            return Trim(arguments[++i]);
        };
        TManagerCommandKind kind = TManagerCommandKind::None;
        std::string first;
        if (SameText(argument, "--service-op")) {
            // Without an operation it counts as nothing at all.
            first = hasNext ? Trim(arguments[++i]) : std::string();
            // "--service-op" at the very end leaves the kind at None, as if no argument had been
            // given, unless another operation is named.
            if (first.empty()) continue;
            kind = TManagerCommandKind::ServiceOperation;
        } else if (SameText(argument, "--authorize")) {
            kind = TManagerCommandKind::Authorize;
        } else if (SameText(argument, "--run-plan") || SameText(argument, "--list-backups") ||
                   SameText(argument, "--list-revisions") || SameText(argument, "--restore")) {
            first = operand();
            if (first.empty()) return invalid(argument + " bir plan (ID ya da ad) bekler.");
            // The four options share the plan operand and its check, and part ways here.
            kind = SameText(argument, "--run-plan")       ? TManagerCommandKind::RunPlan
                   : SameText(argument, "--list-backups") ? TManagerCommandKind::ListBackups
                   : SameText(argument, "--restore")      ? TManagerCommandKind::Restore
                                                          : TManagerCommandKind::ListRevisions;
        } else if (SameText(argument, "--status")) {
            kind = TManagerCommandKind::Status;
        } else if (SameText(argument, "--help") || SameText(argument, "-h")) {
            kind = TManagerCommandKind::Help;
        } else if (SameText(argument, "--json")) {
            json = true;
            // Skips the check for a single operation below, because this option only modifies one.
            // It may stand before or after "--status", so whether the two belong together is
            // judged after the loop.
            continue;
        } else if (SameText(argument, "--revision")) {
            command.Revision = operand();
            if (command.Revision.empty()) return invalid("--revision bir surum kimligi bekler.");
            revisionGiven = true;
            continue;
        } else if (SameText(argument, "--to")) {
            command.TargetDir = operand();
            if (command.TargetDir.empty()) return invalid("--to bir klasor bekler.");
            targetGiven = true;
            continue;
        } else {
            // Surplus operands end here too: in "--status abc" the status takes none, so "abc" is
            // read as an argument of its own and refused.
            return invalid("Bilinmeyen arguman: " + argument);
        }
        // Giving the same operation twice is refused as well.
        if (command.Kind != TManagerCommandKind::None) return invalid("Yalnizca bir islem verilebilir.");
        command.Kind = kind;
        command.Argument = first;
        if (kind == TManagerCommandKind::ListRevisions || kind == TManagerCommandKind::Restore) {
            // Read right after the plan, so the file has to stand there. In "--restore PLAN --to
            // KLASOR" the next argument is an option, File stays empty, and the whole plan is
            // restored.
            command.File = operand();
            if (command.File.empty() && kind == TManagerCommandKind::ListRevisions)
                return invalid("--list-revisions bir plan ve bir dosya bekler.");
        }
    }
    // "--json" alone leaves the kind at None and is refused here, where it would otherwise open
    // the windows.
    if (json && command.Kind != TManagerCommandKind::Status)
        return invalid("--json yalnizca --status ile kullanilir.");
    command.Json = json;
    if ((revisionGiven || targetGiven) && command.Kind != TManagerCommandKind::Restore)
        return invalid("--revision ve --to yalnizca --restore ile kullanilir.");
    if (command.Kind == TManagerCommandKind::Restore) {
        // There is no default folder; a restore has to say where its files go.
        if (!targetGiven) return invalid("--restore bir hedef klasor bekler (--to KLASOR).");
        // A revision belongs to one file, so it means nothing for a restore of the whole plan.
        if (revisionGiven && command.File.empty()) return invalid("--revision bir dosya adi ister.");
    }
    return command;
}

std::optional<int> HandleManagerCommandLine(const std::vector<std::string>& arguments,
                                            TManagerCommandLineContext& context) {
    const TManagerCommand command = ParseManagerCommandLine(arguments);
    switch (command.Kind) {
        case TManagerCommandKind::None:
            // No value, as opposed to 0, tells the caller that no command was given and it can go
            // on to its windows.
            return std::nullopt;
        case TManagerCommandKind::Help:
            context.Out << ManagerUsageText();
            return 0;
        case TManagerCommandKind::Invalid:
            // The message may repeat an argument as it was typed, so it is escaped here and not in
            // the parser.
            context.Err << EscapeControlChars(command.Argument) << "\n" << ManagerUsageText();
            return 2;
        case TManagerCommandKind::ServiceOperation: {
            // Counts as a failure unless the handler sets another code.
            int exitCode = 1;
            // The context's own way of showing a message goes first; without one the text goes to
            // Out or Err by its outcome.
            const TServiceMessage showMessage = [&context](const std::string& text, bool success) {
                if (context.ShowServiceMessage)
                    context.ShowServiceMessage(TerminalText(text), success);
                else
                    (success ? context.Out : context.Err) << TerminalText(text) << "\n";
            };
            // Gets the raw arguments, not the parsed command, and looks for the operation itself,
            // so the two can disagree on whether there is one.
            const bool handled = HandleServiceCommandLine(arguments, showMessage, exitCode);
            if (!handled) return std::nullopt;  // the first "--service-op" had no operation
            return exitCode;
        }
        case TManagerCommandKind::Authorize:
            return Authorize(context);
        case TManagerCommandKind::RunPlan:
            return RunPlan(context, command.Argument);
        case TManagerCommandKind::Status:
        case TManagerCommandKind::ListBackups:
        case TManagerCommandKind::ListRevisions:
        case TManagerCommandKind::Restore:
            return RunHeadlessCommand(context, command);
    }
    // Each kind listed above returns by itself; a value outside them is answered like an invalid
    // argument.
    return 2;
}

}  // namespace strovik

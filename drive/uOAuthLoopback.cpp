/*
 * Runs a small HTTP server on its own thread and reduces what a browser sign-in brings back, or
 * what Offer passes in, to a single answer. Start binds the port and launches the thread;
 * RedirectUri and OfferStartPage build addresses from that port, so they belong after it. Handlers
 * and Offer hand their answers to Take, which keeps the first and wakes Wait. Stop, also run by
 * the destructor, joins the thread before the state it shares is destroyed.
 */
#include "drive/uOAuthLoopback.h"

#include "platform/Crypto.h"

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace strovik {

namespace {

constexpr const char* kPageType = "text/plain; charset=utf-8";
constexpr const char* kLoopbackHost = "127.0.0.1";

}  // namespace

struct TOAuthLoopback::TImpl {
    std::string State;
    httplib::Server Server;
    std::thread Thread;
    int Port = 0;

    // Guards the fields below, shared by the request handlers and the caller's threads. State and
    // Port do without it because both are set before the listener thread starts.
    std::mutex Lock;
    std::condition_variable Arrived;
    TLoopbackAnswer Answer;  // the first one; Outcome None until then
    std::string StartToken;
    std::string SignInUrl;
    bool StartPageServed = false;

    std::string Address() const {
        return std::string("http://") + kLoopbackHost + ":" + std::to_string(Port);
    }

    // True when this answer is the first and so the one that counts.
    bool Take(const TLoopbackAnswer& answer) {
        {
            std::lock_guard lock(Lock);
            if (Answer.Outcome != TLoopbackOutcome::None) return false;
            Answer = answer;
        }
        Arrived.notify_all();
        return true;
    }

    void ServeStartPage(const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        std::unique_lock lock(Lock);
        // A wrong token, or a visit before OfferStartPage, gets 404 and leaves the answer alone,
        // so a stray request cannot end the wait.
        if (StartToken.empty() || req.matches[1] != StartToken) {
            res.status = 404;
            res.set_content("Sayfa bulunamadı.", kPageType);
            return;
        }
        if (!StartPageServed) {
            StartPageServed = true;
            res.set_redirect(SignInUrl, 302);
            return;
        }
        // The browser asks once; a second visit means the address was read
        // and used by someone else first, who now knows the state and the
        // challenge.
        lock.unlock();
        // Take locks the same non-recursive mutex, so still holding it here would deadlock. If a
        // code already arrived, Take changes nothing and the visitor gets the 410 all the same.
        Take({TLoopbackOutcome::StartPageReused, {}, {}});
        res.status = 410;
        res.set_content(
            "Bu giriş sayfası daha önce açıldı. Güvenlik için yetkilendirme iptal edildi; "
            "programdan yeniden başlatın.",
            kPageType);
    }

    void ServeCallback(const httplib::Request& req, httplib::Response& res) {
        res.set_header("Cache-Control", "no-store");
        // Take is not called for a foreign state: the wait goes on and the real callback can still
        // be accepted.
        if (req.get_param_value("state") != State) {
            res.status = 400;
            res.set_content("Gecersiz istek.", kPageType);
            return;
        }
        const std::string error = req.get_param_value("error");
        const bool taken = error.empty() ? Take({TLoopbackOutcome::Code, req.get_param_value("code"), {}})
                                         : Take({TLoopbackOutcome::GoogleError, {}, error});
        // Another answer, such as a pasted one, was first; the browser must not be told that this
        // one decided the outcome.
        if (!taken) {
            res.status = 409;
            res.set_content("Bu yetkilendirme zaten sonuçlandı; programdaki sonuca bakın.", kPageType);
        } else if (error.empty()) {
            res.set_content("Yetkilendirme tamamlandı. Bu pencereyi kapatıp programa dönebilirsiniz.",
                            kPageType);
        } else {
            res.set_content("Yetkilendirme tamamlanamadı: " + error, kPageType);
        }
    }
};

TOAuthLoopback::TOAuthLoopback(std::string state) : FImpl(std::make_unique<TImpl>()) {
    FImpl->State = std::move(state);
}

TOAuthLoopback::~TOAuthLoopback() {
    Stop();
}

bool TOAuthLoopback::Start(int port) {
    TImpl& impl = *FImpl;
    impl.Server.Get(
        R"(/start/([A-Za-z0-9_-]+))",
        [&impl](const httplib::Request& req, httplib::Response& res) { impl.ServeStartPage(req, res); });
    impl.Server.Get("/callback", [&impl](const httplib::Request& req, httplib::Response& res) {
        impl.ServeCallback(req, res);
    });
    // A port that another program holds is no redirect target: whoever holds
    // it would receive the code.
    if (port != 0 && impl.Server.bind_to_port(kLoopbackHost, port)) {
        impl.Port = port;
    } else {
        // Binding comes before the thread starts, so the real port number is known by the time any
        // address is built.
        impl.Port = impl.Server.bind_to_any_port(kLoopbackHost);
        if (impl.Port <= 0) return false;
    }
    impl.Thread = std::thread([&impl] { impl.Server.listen_after_bind(); });
    while (!impl.Server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void TOAuthLoopback::Stop() {
    // Not joinable means Start got no port or Stop has already run, which lets the destructor
    // follow an explicit Stop.
    if (!FImpl->Thread.joinable()) return;
    FImpl->Server.stop();
    FImpl->Thread.join();
}

int TOAuthLoopback::Port() const {
    return FImpl->Port;
}

std::string TOAuthLoopback::RedirectUri() const {
    return FImpl->Address() + "/callback";
}

std::string TOAuthLoopback::OfferStartPage(const std::string& signInUrl) {
    std::lock_guard lock(FImpl->Lock);
    // 24 random bytes encode to 32 characters (24 * 8 / 6), all within the set the start route
    // matches. A further call replaces the token, and the earlier address then gets 404.
    FImpl->StartToken = platform::Base64UrlEncode(platform::RandomBytes(24));
    FImpl->SignInUrl = signInUrl;
    FImpl->StartPageServed = false;
    return FImpl->Address() + "/start/" + FImpl->StartToken;
}

void TOAuthLoopback::Offer(const TLoopbackAnswer& answer) {
    if (answer.Outcome != TLoopbackOutcome::None) FImpl->Take(answer);
}

TLoopbackAnswer TOAuthLoopback::Wait(int64_t milliseconds) {
    std::unique_lock lock(FImpl->Lock);
    // The predicate returns at once for an answer that came before the wait and ignores spurious
    // wake-ups. The answer is not cleared, so a later Wait returns it again.
    FImpl->Arrived.wait_for(lock, std::chrono::milliseconds(milliseconds),
                            [this] { return FImpl->Answer.Outcome != TLoopbackOutcome::None; });
    return FImpl->Answer;
}

}  // namespace strovik

#pragma once

// The loopback side of the interactive sign-in: a one-shot listener on
// 127.0.0.1 that sends the browser on to the sign-in through a one-time start
// page and takes the code the browser brings back to the redirect address.
// The sign-in address carries the state and the PKCE challenge; only the start
// page's address, good for one visit, is handed to another program.

#include <cstdint>
#include <memory>
#include <string>

namespace strovik {

enum class TLoopbackOutcome {
    None,             // nothing arrived in time
    Code,             // a code came back (through the browser or pasted)
    GoogleError,      // the browser came back with the sign-in's error
    ForeignState,     // a pasted address of another sign-in: refused, its code unused
    StartPageReused,  // the start page was asked for twice: someone else may have read the sign-in
};

struct TLoopbackAnswer {
    TLoopbackOutcome Outcome = TLoopbackOutcome::None;
    std::string Code;   // for Code
    std::string Error;  // for GoogleError: what the sign-in answered
};

class TOAuthLoopback {
public:
    // state: what the sign-in address carries; a callback with another is turned away.
    explicit TOAuthLoopback(std::string state);
    ~TOAuthLoopback();
    TOAuthLoopback(const TOAuthLoopback&) = delete;
    TOAuthLoopback& operator=(const TOAuthLoopback&) = delete;

    // Listens on 127.0.0.1:port, or on a free port when another program holds
    // that one (port 0 always takes a free one). False when no port can be had.
    bool Start(int port);
    void Stop();
    int Port() const;
    // The redirect address on the port this listener holds, by its number:
    // "localhost" could lead the browser to another program's [::1] socket.
    std::string RedirectUri() const;

    // Serves a redirect to signInUrl once, under a random path, and returns
    // that page's address. A second visit ends the wait with StartPageReused.
    std::string OfferStartPage(const std::string& signInUrl);
    // An answer from elsewhere (the text the user pasted); it counts when it
    // comes first. An answer of None is no answer.
    void Offer(const TLoopbackAnswer& answer);
    // The first answer, once one arrived or the time ran out.
    TLoopbackAnswer Wait(int64_t milliseconds);

private:
    struct TImpl;
    std::unique_ptr<TImpl> FImpl;
};

}  // namespace strovik

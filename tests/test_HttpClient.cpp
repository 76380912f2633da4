/*
 * Checks THttpClient against a real httplib server on the local machine, so connections, headers
 * and bodies cross a socket. A network test registers its handlers first, then starts the server,
 * sends a THttpRequest through Execute and compares the response with what the handlers recorded
 * in captured locals. An HTTP status of any kind comes back as a value, while a broken, refused or
 * stalled connection raises EHttpError. Request fields choose the behaviour under test, such as a
 * body read from a file range or an answer written to a file. URL encoding is tested without a
 * server.
 */
#include "platform/HttpClient.h"

#include "platform/FileSystem.h"
#include "platform/SocketDrop.h"
#include "support/LocalHttpServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

namespace strovik {
namespace {

using platform::EHttpError;
using platform::THttpClient;
using platform::THttpRequest;

using test::TLocalServer;

// One TCP connection keeps one client port, so three requests that leave a single port in the set
// must have shared it.
TEST(HttpClient, ReusesOneConnectionAndCopiesHeaders) {
    TLocalServer server;
    // Handlers run on the server's threads, so what they record is written under this lock.
    std::mutex lock;
    std::set<int> clientPorts;
    std::string seenHeader;
    server.Server.Get("/h", [&](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard guard(lock);
        clientPorts.insert(req.remote_port);
        seenHeader = req.get_header_value("X-Custom");
        res.set_header("X-First", "one");
        res.set_header("X-Second", "two");
        res.set_content("ok", "text/plain");
    });
    server.Start();

    THttpClient client;
    for (int i = 0; i < 3; ++i) {
        THttpRequest request;
        request.Url = server.Url("/h");
        // The value changes with each turn, so a header left over from the request before would be
        // noticed.
        request.Headers = {{"X-Custom", "value " + std::to_string(i)}};
        const auto response = client.Execute(request);
        EXPECT_EQ(response.Status, 200);
        EXPECT_EQ(response.Body, "ok");
        // Both values survive: the header buffer of libcurl is reused per call.
        EXPECT_EQ(response.Header("x-first"), "one");
        // Names are looked up in any letter case: X-Second was sent, X-SECOND finds it.
        EXPECT_EQ(response.Header("X-SECOND"), "two");
        EXPECT_FALSE(response.HasHeader("X-Missing"));
        EXPECT_EQ(seenHeader, "value " + std::to_string(i));
    }
    EXPECT_EQ(clientPorts.size(), 1u) << "every request should reuse the first connection";
}

TEST(HttpClient, StatusesNeverRaiseButNetworkFailuresDo) {
    TLocalServer server;
    server.Server.Get("/missing", [](const httplib::Request&, httplib::Response& res) {
        res.status = 404;
        res.set_content("{\"error\":{}}", "application/json");
    });
    server.Server.Get("/cut", [](const httplib::Request&, httplib::Response& res) {
        // Promises 1000 bytes, sends 10, then drops the connection.
        res.set_content_provider(1000, "application/octet-stream",
                                 [](size_t offset, size_t, httplib::DataSink& sink) {
                                     // The first call, at offset 0, sends ten bytes. The next
                                     // comes with offset 10, and returning false there breaks off
                                     // the answer.
                                     if (offset > 0) return false;
                                     sink.write("0123456789", 10);
                                     return true;
                                 });
    });
    server.Start();

    THttpClient client;
    THttpRequest request;
    request.Url = server.Url("/missing");
    const auto response = client.Execute(request);
    EXPECT_EQ(response.Status, 404);
    EXPECT_EQ(response.Body, "{\"error\":{}}");

    request.Url = server.Url("/cut");
    // The status line has arrived by then, but a body shorter than promised must raise and not
    // pass for a complete answer.
    EXPECT_THROW(client.Execute(request), EHttpError);

    // Taken while the server still runs; after Stop() nothing listens on that port and the
    // connection is refused.
    const std::string deadUrl = server.Url("/missing");
    server.Stop();
    request.Url = deadUrl;
    try {
        client.Execute(request);
        FAIL() << "a refused connection must raise";
    } catch (const EHttpError& e) {
        // Leaves out the first letter so that both Connect and connect match.
        EXPECT_NE(std::string(e.what()).find("onnect"), std::string::npos) << e.what();
    }
}

TEST(HttpClient, StreamsABodyFromAFileRange) {
    test::TTempDir dir;
    std::string content;
    // The letters repeat every 26 bytes. Offset 1000 falls on the letter m (1000 = 38 * 26 + 12),
    // so a body wrongly read from the start of the file would differ at its first byte.
    for (int i = 0; i < 300'000; ++i) content += static_cast<char>('a' + i % 26);
    test::WriteText(dir.File("src.bin"), content);

    TLocalServer server;
    std::string received;
    std::string method;
    auto handler = [&](const httplib::Request& req, httplib::Response& res) {
        received = req.body;
        method = req.method;
        // 308 without a Location header has to reach the caller as an ordinary status, not as a
        // redirect to follow or an error.
        res.status = 308;
    };
    server.Server.Put("/up", handler);
    server.Server.Patch("/up", handler);
    server.Server.Post("/up", handler);
    server.Start();

    // The same open file serves all three requests, so each one must start at its own BodyOffset,
    // wherever the last one stopped reading.
    platform::TInputFile file(dir.File("src.bin"));
    THttpClient client;
    for (const char* verb : {"PUT", "PATCH", "POST"}) {
        int64_t observed = 0;
        int64_t lastProgress = 0;
        THttpRequest request;
        request.Method = verb;
        request.Url = server.Url("/up");
        request.BodyFile = &file;
        request.BodyOffset = 1000;
        // The range covers bytes 1,000 to 250,999 of 300,000, so reading on to the end of the file
        // would show up as a longer body.
        request.BodyLength = 250'000;
        request.Headers = {{"Content-Type", "application/octet-stream"}};
        // The position counts from the start of the range, not of the file: position 0 is byte
        // 1000. Comparing it with the running sum shows that the pieces arrive in order, without
        // gaps or repeats.
        request.OnBodyRead = [&](int64_t position, std::string_view bytes) {
            EXPECT_EQ(position, observed);
            EXPECT_EQ(bytes, std::string_view(content).substr(1000 + position, bytes.size()));
            observed += static_cast<int64_t>(bytes.size());
        };
        // The total is the length of the range, not of the file, and the last report must reach
        // it.
        request.OnUploadProgress = [&](int64_t sent, int64_t total) {
            EXPECT_EQ(total, 250'000);
            lastProgress = sent;
        };
        const auto response = client.Execute(request);
        EXPECT_EQ(response.Status, 308) << verb;
        EXPECT_EQ(method, verb);
        EXPECT_EQ(received, content.substr(1000, 250'000)) << verb;
        EXPECT_EQ(observed, 250'000);
        EXPECT_EQ(lastProgress, 250'000);
    }
}

TEST(HttpClient, WritesOnlySuccessfulBodiesToTheResponseFile) {
    test::TTempDir dir;
    // 3,145,745 bytes: large enough to arrive in many pieces, and odd, so the last piece is not a
    // full block.
    const std::string big(3 * 1024 * 1024 + 17, 'x');
    TLocalServer server;
    server.Server.Get("/file", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(big, "application/octet-stream");
    });
    server.Server.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.status = 200; });
    server.Server.Get("/denied", [](const httplib::Request&, httplib::Response& res) {
        res.status = 403;
        res.set_content("denied", "text/plain");
    });
    server.Start();

    THttpClient client;
    THttpRequest request;
    int64_t observed = 0;
    request.Url = server.Url("/file");
    request.ResponseFile = dir.File("out.bin");
    // The callback must see each byte once even though the body goes to a file, so its sum has to
    // equal the file's size.
    request.OnResponseData = [&](std::string_view bytes) { observed += static_cast<int64_t>(bytes.size()); };
    auto response = client.Execute(request);
    EXPECT_EQ(response.Status, 200);
    EXPECT_TRUE(response.Body.empty());
    EXPECT_EQ(test::ReadText(dir.File("out.bin")), big);
    EXPECT_EQ(observed, static_cast<int64_t>(big.size()));

    request.Url = server.Url("/empty");
    request.ResponseFile = dir.File("empty.bin");
    EXPECT_EQ(client.Execute(request).Status, 200);
    // A successful answer without a body still leaves a file, of size 0, so the caller finds one
    // after each success.
    EXPECT_EQ(platform::GetFileSize(dir.File("empty.bin")), 0);

    request.Url = server.Url("/denied");
    request.ResponseFile = dir.File("denied.bin");
    response = client.Execute(request);
    EXPECT_EQ(response.Status, 403);
    // The text of an error answer goes to Body, where the caller can read the reason, and no file
    // with that text is left in the place of a download.
    EXPECT_EQ(response.Body, "denied");
    EXPECT_FALSE(platform::FileExists(dir.File("denied.bin")));
}

TEST(HttpClient, ResponseFileNeverFollowsALinkAndIsPrivate) {
    test::TTempDir dir;
    TLocalServer server;
    server.Server.Get("/file", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("yeni icerik", "application/octet-stream");
    });
    server.Start();

    const std::string victim = dir.File("kurban.txt");
    test::WriteText(victim, "dokunulmamali");
    const std::string link = dir.File("baglanti.bin");
    // The link stands where the response file is to be created. Opening it in the ordinary way
    // would write through to the file it points at.
    std::filesystem::create_symlink(victim, link);

    THttpClient client;
    THttpRequest request;
    request.Url = server.Url("/file");
    request.ResponseFile = link;
    // Raised as a write error and not as EHttpError, since the trouble lies with the file and not
    // the network.
    EXPECT_THROW(client.Execute(request), EWriteError);
    EXPECT_EQ(test::ReadText(victim), "dokunulmamali");

    request.ResponseFile = dir.File("yeni.bin");
    EXPECT_EQ(client.Execute(request).Status, 200);
    EXPECT_EQ(test::ReadText(request.ResponseFile), "yeni icerik");
    const auto perms = std::filesystem::status(request.ResponseFile).permissions();
    // Not one permission bit for group or others may be set: mode 0600 passes, 0640 does not.
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
}

// Whether a request reaches the server again when the kept-alive connection
// dies after the server read it but before any answer byte.
TEST(HttpClient, RequestsThatAreNotIdempotentAreNeverSentTwice) {
    // Repeating a PUT or DELETE leaves the same result as sending it once. A POST or PATCH could
    // take effect twice, so there the caller gets the error and decides.
    const struct {
        const char* Method;
        bool Repeated;  // true: sent once more on a new connection and answered
    } cases[] = {
        {"POST", false},
        {"PATCH", false},
        {"PUT", true},
        {"DELETE", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Method);
        TLocalServer server;
        // Counted on the server's threads and read by the test, hence atomic.
        std::atomic<int> seen{0};
        auto dropFirst = [&](const httplib::Request& req, httplib::Response& res) {
            if (++seen == 1) {
                // The whole body has been read: the server took the request.
                platform::ShutdownConnection(server.Port(), req.remote_port);
                // Nothing is put in the answer, because the connection it would travel on has just
                // been shut down.
                return;
            }
            res.set_content("ikinci", "text/plain");
        };
        server.Server.Get("/warm", [](const httplib::Request&, httplib::Response& res) {
            res.set_content("ok", "text/plain");
        });
        server.Server.Post("/op", dropFirst);
        server.Server.Patch("/op", dropFirst);
        server.Server.Put("/op", dropFirst);
        server.Server.Delete("/op", dropFirst);
        server.Start();

        THttpClient client;
        THttpRequest warm;
        warm.Url = server.Url("/warm");
        // The warm-up matters because a silent repeat is tied to a reused connection: libcurl may
        // take its loss for an idle timeout and send the request again.
        ASSERT_EQ(client.Execute(warm).Status, 200);  // leaves a kept-alive connection

        const std::string body(20'000, 'b');
        THttpRequest request;
        request.Method = c.Method;
        request.Url = server.Url("/op");
        request.Headers = {{"Content-Type", "application/octet-stream"}};
        request.Body = body;
        if (c.Repeated) {
            const auto response = client.Execute(request);
            EXPECT_EQ(response.Body, "ikinci");
            // The first request was read and dropped, the second answered, which makes two.
            EXPECT_EQ(seen, 2);
        } else {
            EXPECT_THROW(client.Execute(request), EHttpError);
            // The raised error alone would not prove it; the counter shows that the server saw the
            // request only once.
            EXPECT_EQ(seen, 1);
        }
    }
}

TEST(HttpClient, FollowsRedirectsOnlyWhenAsked) {
    TLocalServer server;
    server.Server.Get("/from", [&](const httplib::Request&, httplib::Response& res) {
        res.set_redirect(server.Url("/to"), 302);
    });
    server.Server.Get("/to", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("there", "text/plain");
    });
    server.Start();

    THttpClient client;
    THttpRequest request;
    request.Url = server.Url("/from");
    auto response = client.Execute(request);
    // Nothing was set on the request, so following redirects is the default.
    EXPECT_EQ(response.Status, 200);
    EXPECT_EQ(response.Body, "there");

    request.FollowRedirects = false;
    response = client.Execute(request);
    // The redirect itself is now the answer, and its target can be read from the Location header.
    EXPECT_EQ(response.Status, 302);
    EXPECT_EQ(response.Header("Location"), server.Url("/to"));
}

TEST(HttpClient, StallLimitEndsASilentAnswerButNotASlowOne) {
    TLocalServer server;
    server.Server.Get("/silent", [](const httplib::Request&, httplib::Response& res) {
        // Two seconds without a byte, twice the limit of one second set below.
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        res.set_content("late", "text/plain");
    });
    server.Server.Get("/slow", [](const httplib::Request&, httplib::Response& res) {
        // 2.4 s in all, but a byte every 300 ms.
        res.set_content_provider(8, "text/plain", [](size_t offset, size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            sink.write(&"abcdefgh"[offset], 1);
            return true;
        });
    });
    server.Start();

    THttpClient client;
    // The limit is on silence and not on the whole transfer: /slow takes longer than a second in
    // all but is never quiet for more than about 300 ms.
    client.SetStallTimeoutSeconds(1);
    THttpRequest request;
    request.Url = server.Url("/slow");
    EXPECT_EQ(client.Execute(request).Body, "abcdefgh");
    request.Url = server.Url("/silent");
    EXPECT_THROW(client.Execute(request), EHttpError);
}

TEST(HttpClient, UrlEncodingRoundTrips) {
    // Each row is checked in both directions. Letters, digits and - . _ ~ stay as they are, a
    // space becomes %20, and ç is encoded as its two UTF-8 bytes.
    const struct {
        const char* Plain;
        const char* Encoded;
    } cases[] = {
        {"abcXYZ019-._~", "abcXYZ019-._~"},
        {"a b&c=d/e", "a%20b%26c%3Dd%2Fe"},
        {"'root' in parents", "%27root%27%20in%20parents"},
        {"\xC3\xA7", "%C3%A7"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(platform::UrlEncode(c.Plain), c.Encoded);
        EXPECT_EQ(platform::UrlDecode(c.Encoded), c.Plain);
    }
    // Decoding accepts more than UrlEncode produces: a plus becomes a space, while %zz, which is
    // not hex, and a %4 cut off at the end are kept as they stand.
    EXPECT_EQ(platform::UrlDecode("4%2F0Ab+c%zz%4"), "4/0Ab c%zz%4");
}

}  // namespace
}  // namespace strovik

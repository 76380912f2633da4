// The Drive emulator, spoken to over real HTTP: the facts of Drive and of
// Google's OAuth endpoints that the Drive client relies on.

#include "tools/drive-emulator/DriveEmulator.h"

#include "platform/Crypto.h"
#include "platform/FileSystem.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <algorithm>
#include <map>
#include <set>
#include <string>

namespace strovik::emulator {
namespace {

using json = nlohmann::json;

constexpr const char* kFolderType = "application/vnd.google-apps.folder";
constexpr int64_t kUnit = 256 * 1024;

std::string Encode(const std::string& value) {
    return httplib::detail::encode_query_param(value);
}

std::string MultipartBody(const std::string& metadata, const std::string& media) {
    return "--B\r\nContent-Type: application/json; charset=UTF-8\r\n\r\n" + metadata +
           "\r\n--B\r\nContent-Type: application/octet-stream\r\n\r\n" + media + "\r\n--B--";
}

int Status(const httplib::Result& res) {
    return res ? res->status : -1;
}

json ParseBody(const httplib::Result& res) {
    EXPECT_TRUE(res) << "no answer";
    return res ? json::parse(res->body, nullptr, false) : json();
}

std::string ErrorReason(const httplib::Result& res) {
    const json body = ParseBody(res);
    return body.contains("error") ? body["error"]["errors"][0].value("reason", "") : "";
}

class DriveEmulatorTest : public ::testing::Test {
protected:
    DriveEmulatorTest() : Client(StartedUrl()) {}

    std::string StartedUrl() {
        Drive.Start();
        Tokens = Drive.IssueTokens();
        return Drive.BaseUrl();
    }

    httplib::Headers Auth() const { return {{"Authorization", "Bearer " + Tokens.AccessToken}}; }

    httplib::Result Get(const std::string& path) { return Client.Get(path.c_str(), Auth()); }

    // IDs of the items that files.list returns for the query, over all pages.
    std::set<std::string> Search(const std::string& q) {
        const auto res = Get("/drive/v3/files?fields=files(id)&q=" + Encode(q));
        std::set<std::string> ids;
        for (const auto& file : ParseBody(res).value("files", json::array()))
            ids.insert(file["id"].get<std::string>());
        return ids;
    }

    httplib::Result UploadMultipart(const std::string& name, const std::string& parent,
                                    const std::string& media) {
        const json meta = {{"name", name}, {"parents", {parent}}};
        return Client.Post(
            "/upload/drive/v3/files?uploadType=multipart&fields=id,name,size,md5Checksum,sha256Checksum",
            Auth(), MultipartBody(meta.dump(), media), "multipart/related; boundary=B");
    }

    // Opens a resumable session for a new file; the session path on this server.
    std::string StartSession(int64_t total) {
        auto headers = Auth();
        headers.emplace("X-Upload-Content-Type", "application/octet-stream");
        headers.emplace("X-Upload-Content-Length", std::to_string(total));
        const auto res = Client.Post(
            "/upload/drive/v3/files?uploadType=resumable&fields=id,size,md5Checksum,sha256Checksum", headers,
            json{{"name", "big.bak"}}.dump(), "application/json; charset=UTF-8");
        EXPECT_TRUE(res && res->status == 200);
        if (!res) return {};
        const std::string location = res->get_header_value("Location");
        EXPECT_NE(location.find("upload_id="), std::string::npos);
        return location.substr(Drive.BaseUrl().size());
    }

    httplib::Result PutChunk(const std::string& session, const std::string& range, const std::string& bytes) {
        return Client.Put(session.c_str(), {{"Content-Range", range}}, bytes, "application/octet-stream");
    }

    TDriveEmulator Drive;
    TTokenPair Tokens;
    httplib::Client Client;
};

TEST_F(DriveEmulatorTest, SearchesByParentNameTypeAndTrashWithEscapes) {
    const std::string parent = Drive.CreateFolder("Plan");
    const std::string lower = Drive.CreateFolder("haha", parent);
    const std::string upper = Drive.CreateFolder("Haha", parent);
    const std::string file = Drive.CreateFile("haha", parent, "x");
    const std::string apostrophe = Drive.CreateFolder("Ali'nin", parent);
    const std::string backslash = Drive.CreateFolder("a\\b", parent);
    const std::string trashed = Drive.CreateFolder("haha", parent);
    const std::string elsewhere = Drive.CreateFolder("haha");
    Drive.SetTrashed(trashed, true);

    const std::string in = "'" + parent + "' in parents";
    const struct {
        std::string Query;
        std::set<std::string> Expected;
    } cases[] = {
        {in + " and name='haha' and mimeType='" + kFolderType + "' and trashed=false", {lower, upper}},
        {in + " and name = 'HAHA' and mimeType != '" + kFolderType + "'", {file}},
        {"name='ali\\'nin'", {apostrophe}},
        {"name='a\\\\b'", {backslash}},
        {in + " and not (name='haha' or name='Ali\\'nin') and trashed=false", {backslash}},
        {"(name='haha' and trashed=true) or 'root' in parents and name='haha'", {trashed, elsewhere}},
        {"not " + in + " and name='haha'", {elsewhere}},
    };
    for (const auto& c : cases) EXPECT_EQ(Search(c.Query), c.Expected) << c.Query;

    // A deleted folder leaves its parent's listing, and its contents go with it.
    Drive.CreateFile("inner", lower, "y");
    const auto removed = Client.Delete(("/drive/v3/files/" + lower).c_str(), Auth());
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 204);
    EXPECT_EQ(Search(in + " and name='haha'"), (std::set<std::string>{upper, file, trashed}));
    EXPECT_EQ(Search("name='inner'"), std::set<std::string>{});

    for (const std::string bad : {"fullText contains 'haha'", "name='open", "name='a\\b'", "name='x' and",
                                  "modifiedTime > '2024-01-01'"}) {
        const auto res = Get("/drive/v3/files?q=" + Encode(bad));
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << bad;
        EXPECT_EQ(ErrorReason(res), "invalid") << bad;
        EXPECT_EQ(ParseBody(res)["error"]["errors"][0].value("location", ""), "q") << bad;
    }
}

TEST_F(DriveEmulatorTest, ListsLargeFolderInPagesWithTokenOnlyWhenAskedFor) {
    const std::string folder = Drive.CreateFolder("Big");
    for (int i = 0; i < 2500; ++i) Drive.CreateFolder("f" + std::to_string(i), folder);
    const std::string base =
        "/drive/v3/files?pageSize=1000&q=" + Encode("'" + folder + "' in parents and trashed=false");

    std::set<std::string> seen;
    std::vector<size_t> pageSizes;
    std::string token;
    do {
        const auto res = Get(base + "&fields=nextPageToken,files(id,name)" +
                             (token.empty() ? "" : "&pageToken=" + Encode(token)));
        ASSERT_TRUE(res && res->status == 200);
        const json page = ParseBody(res);
        pageSizes.push_back(page["files"].size());
        for (const auto& f : page["files"]) seen.insert(f["id"].get<std::string>());
        token = page.value("nextPageToken", "");
    } while (!token.empty() && pageSizes.size() < 10);
    EXPECT_EQ(pageSizes, (std::vector<size_t>{1000, 1000, 500}));
    EXPECT_EQ(seen.size(), 2500u);

    // Without asking for it in fields there is no token, and without fields
    // only kind, id, name and mimeType come back.
    const json noToken = ParseBody(Get(base + "&fields=files(id)"));
    EXPECT_FALSE(noToken.contains("nextPageToken"));
    const json defaults = ParseBody(Get(base));
    EXPECT_FALSE(defaults.contains("nextPageToken"));
    EXPECT_EQ(defaults["files"][0].size(), 4u);
    EXPECT_EQ(defaults["files"][0]["mimeType"], kFolderType);

    for (const std::string size : {"0", "1001", "x"}) {
        const auto res = Get("/drive/v3/files?pageSize=" + size);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << size;
    }
}

TEST_F(DriveEmulatorTest, MultipartUploadNeedsExactlyTwoParts) {
    const std::string folder = Drive.CreateFolder("Up");
    const auto good = UploadMultipart("a.bak", folder, "hello world");
    ASSERT_TRUE(good);
    ASSERT_EQ(good->status, 200);
    const json file = ParseBody(good);
    EXPECT_EQ(file["size"], "11");  // a string, as Drive sends numbers
    EXPECT_EQ(file["md5Checksum"], "5eb63bbbe01eeed093cb22bb8f5acdc3");
    const std::string sha256 = "b94d27b9934d3e08a52e52d7da7dabfac484efe37a5380ee9088f7ace2efcde9";
    EXPECT_EQ(file["sha256Checksum"], sha256);
    EXPECT_EQ(Drive.ReadContent(file["id"]), "hello world");
    EXPECT_EQ(Drive.FindByName("a.bak", folder), std::vector<std::string>{file["id"].get<std::string>()});
    // Checksums belong to files, in listings and lookups alike; a folder has none.
    EXPECT_EQ(ParseBody(Get("/drive/v3/files?fields=files(id,sha256Checksum)&q=" +
                            Encode("name='a.bak' or name='Up'")))["files"],
              json::array({{{"id", folder}}, {{"id", file["id"]}, {"sha256Checksum", sha256}}}));
    EXPECT_EQ(ParseBody(Get("/drive/v3/files/" + folder + "?fields=id,md5Checksum,sha256Checksum")),
              (json{{"id", folder}}));

    const std::string meta = json{{"name", "b.bak"}}.dump();
    for (const std::string& bad : {
             "--B\r\nContent-Type: application/json\r\n\r\n" + meta + "\r\n--B--",     // one part
             MultipartBody(meta, "x").substr(0, MultipartBody(meta, "x").size() - 5),  // no closing delimiter
             "--B\r\n\r\n" + meta + "\r\n--B\r\n\r\nx\r\n--B\r\n\r\ny\r\n--B--",       // three parts
         }) {
        const auto res = Client.Post("/upload/drive/v3/files?uploadType=multipart", Auth(), bad,
                                     "multipart/related; boundary=B");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400);
        EXPECT_EQ(ParseBody(res)["error"]["message"], "Malformed multipart body.");
    }
    EXPECT_TRUE(Drive.FindByName("b.bak", "root").empty());
}

TEST_F(DriveEmulatorTest, ResumableUploadKeepsOnlyWhatTheRangeReports) {
    std::string content(3 * kUnit, '\0');
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 % 251);
    const std::string session = StartSession(static_cast<int64_t>(content.size()));
    const std::string total = "/" + std::to_string(content.size());

    const auto empty = PutChunk(session, "bytes */" + std::to_string(content.size()), "");
    ASSERT_TRUE(empty);
    EXPECT_EQ(empty->status, 308);
    EXPECT_FALSE(empty->has_header("Range"));  // nothing kept yet

    TFault trim;
    trim.Method = "PUT";
    trim.Keep308Bytes = 100000;
    Drive.AddFault(trim);
    const auto first =
        PutChunk(session, "bytes 0-" + std::to_string(2 * kUnit - 1) + total, content.substr(0, 2 * kUnit));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->status, 308);
    EXPECT_EQ(first->get_header_value("Range"), "bytes=0-99999");

    const auto state = PutChunk(session, "bytes *" + total, "");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 308);
    EXPECT_EQ(state->get_header_value("Range"), "bytes=0-99999");

    const auto last = PutChunk(session, "bytes 100000-" + std::to_string(content.size() - 1) + total,
                               content.substr(100000));
    ASSERT_TRUE(last);
    ASSERT_EQ(last->status, 201);
    const json file = ParseBody(last);
    EXPECT_EQ(file["size"], std::to_string(content.size()));
    // The checksums cover what was kept, not what was sent.
    platform::TMd5 md5;
    md5.Update(content.data(), content.size());
    EXPECT_EQ(file["md5Checksum"], md5.FinalHex());
    EXPECT_EQ(file["sha256Checksum"], platform::HexLower(platform::Sha256(content)));
    EXPECT_EQ(Drive.ReadContent(file["id"]), content);

    const auto done = PutChunk(session, "bytes *" + total, "");
    ASSERT_TRUE(done);
    EXPECT_EQ(done->status, 201);

    const std::string other = StartSession(10);
    Drive.ExpireUploadSessions();
    const auto expired = PutChunk(other, "bytes 0-9/10", "0123456789");
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->status, 404);
}

TEST_F(DriveEmulatorTest, ContentUpdatesBecomeRevisionsThatCanBePinned) {
    const std::string folder = Drive.CreateFolder("Rev");
    const std::string id = ParseBody(UploadMultipart("db.bak", folder, "first"))["id"];
    const auto update =
        Client.Patch(("/upload/drive/v3/files/" + id + "?uploadType=media&fields=id,name,size").c_str(),
                     Auth(), "second!", "application/octet-stream");
    ASSERT_TRUE(update);
    ASSERT_EQ(update->status, 200);
    EXPECT_EQ(ParseBody(update), (json{{"id", id}, {"name", "db.bak"}, {"size", "7"}}));
    EXPECT_EQ(Drive.ReadContent(id), "second!");
    EXPECT_EQ(Drive.FindByName("db.bak", folder).size(), 1u);

    const json list =
        ParseBody(Get("/drive/v3/files/" + id +
                      "/revisions?fields=nextPageToken,revisions(id,size,keepForever,md5Checksum)"));
    ASSERT_EQ(list["revisions"].size(), 2u);
    EXPECT_EQ(list["revisions"][0]["size"], "5");
    EXPECT_EQ(list["revisions"][1]["size"], "7");
    const std::string oldRevision = list["revisions"][0]["id"];
    const auto old = Get("/drive/v3/files/" + id + "/revisions/" + oldRevision + "?alt=media");
    ASSERT_TRUE(old);
    EXPECT_EQ(old->body, "first");

    const std::string revisionPath =
        "/drive/v3/files/" + id + "/revisions/" + oldRevision + "?fields=id,keepForever";
    const auto pin =
        Client.Patch(revisionPath.c_str(), Auth(), R"({"keepForever":true})", "application/json");
    ASSERT_TRUE(pin);
    EXPECT_EQ(pin->status, 200);
    EXPECT_EQ(ParseBody(pin)["keepForever"], true);
    const auto unpin =
        Client.Patch(revisionPath.c_str(), Auth(), R"({"keepForever":false})", "application/json");
    ASSERT_TRUE(unpin);
    EXPECT_EQ(unpin->status, 400);
    EXPECT_EQ(ErrorReason(unpin), "illegalKeepForeverModification");

    const auto removed = Client.Delete(("/drive/v3/files/" + folder).c_str(), Auth());
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 204);
    EXPECT_FALSE(Drive.Exists(id));  // gone with its folder
    const auto again = Client.Delete(("/drive/v3/files/" + folder).c_str(), Auth());
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 404);
    EXPECT_EQ(ErrorReason(again), "notFound");
}

TEST_F(DriveEmulatorTest, WriteBeyondStorageLimitGets403) {
    Drive.SetStorageLimit(10);
    const auto fits = UploadMultipart("a", "root", "12345");
    ASSERT_TRUE(fits);
    EXPECT_EQ(fits->status, 200);
    const auto full = UploadMultipart("b", "root", "123456");
    ASSERT_TRUE(full);
    EXPECT_EQ(full->status, 403);
    EXPECT_EQ(ErrorReason(full), "storageQuotaExceeded");
    EXPECT_TRUE(Drive.FindByName("b", "root").empty());

    const json about =
        ParseBody(Get("/drive/v3/about?fields=storageQuota(limit,usage,usageInDrive,usageInDriveTrash)"));
    EXPECT_EQ(about["storageQuota"],
              (json{{"limit", "10"}, {"usage", "5"}, {"usageInDrive", "5"}, {"usageInDriveTrash", "0"}}));
    Drive.SetStorageLimit(-1);
    const json unlimited = ParseBody(Get("/drive/v3/about?fields=storageQuota(limit,usage)"));
    EXPECT_FALSE(unlimited["storageQuota"].contains("limit"));
}

TEST(DriveEmulatorAbout, UserNamesTheAccountTheTokensBelongTo) {
    TEmulatorOptions options;
    options.UserDisplayName = "Ayşe Yılmaz";
    options.UserEmail = "ayse@example.org";
    TDriveEmulator drive(options);
    drive.Start();
    httplib::Client client(drive.BaseUrl());
    const httplib::Headers auth = {{"Authorization", "Bearer " + drive.IssueTokens().AccessToken}};

    const auto user = client.Get("/drive/v3/about?fields=user(displayName,emailAddress)", auth);
    EXPECT_EQ(ParseBody(user),
              (json{{"user", {{"displayName", "Ayşe Yılmaz"}, {"emailAddress", "ayse@example.org"}}}}));
    const auto unknown = client.Get("/drive/v3/about?fields=user(telefon)", auth);
    EXPECT_EQ(Status(unknown), 400);
    EXPECT_EQ(Status(client.Get("/drive/v3/about?fields=user(emailAddress)")), 401);
}

TEST_F(DriveEmulatorTest, ExpiredMissingOrUnknownTokensGet401) {
    ASSERT_EQ(Status(Get("/drive/v3/files")), 200);
    Drive.ExpireAccessTokens();
    const auto expired = Get("/drive/v3/files");
    ASSERT_TRUE(expired);
    EXPECT_EQ(expired->status, 401);
    EXPECT_EQ(ErrorReason(expired), "authError");
    EXPECT_EQ(ParseBody(expired)["error"]["message"], "Invalid Credentials");
    EXPECT_EQ(Status(Client.Get("/drive/v3/files")), 401);
    EXPECT_EQ(Status(Client.Get("/drive/v3/files", {{"Authorization", "Bearer made-up"}})), 401);

    const auto refreshed =
        Client.Post("/token",
                    "client_id=test-client&client_secret=test-secret&grant_type=refresh_token"
                    "&refresh_token=" +
                        Encode(Tokens.RefreshToken),
                    "application/x-www-form-urlencoded");
    ASSERT_TRUE(refreshed);
    ASSERT_EQ(refreshed->status, 200);
    const json grant = ParseBody(refreshed);
    EXPECT_FALSE(grant.contains("refresh_token"));
    Tokens.AccessToken = grant["access_token"];
    EXPECT_EQ(Status(Get("/drive/v3/files")), 200);
}

TEST_F(DriveEmulatorTest, AuthorizationCodeExchangeChecksPkceVerifier) {
    const std::string verifier = "verifier-0123456789-abcdefghijklmnopqrstuvwxyz";
    const std::string challenge = platform::Base64UrlEncode(platform::Sha256(verifier));
    const std::string redirect = "http://127.0.0.1:8080/callback";
    auto authorize = [&] {
        const auto res =
            Client.Get(("/o/oauth2/v2/auth?client_id=test-client&redirect_uri=" + Encode(redirect) +
                        "&response_type=code&scope=" + Encode("https://www.googleapis.com/auth/drive.file") +
                        "&code_challenge=" + challenge + "&code_challenge_method=S256&state=s1")
                           .c_str());
        EXPECT_TRUE(res && res->status == 302);
        const std::string location = res ? res->get_header_value("Location") : "";
        EXPECT_EQ(location.rfind(redirect + "?code=", 0), 0u) << location;
        EXPECT_NE(location.find("&state=s1"), std::string::npos);
        httplib::Params query;
        httplib::detail::parse_query_text(location.substr(location.find('?') + 1), query);
        return query.find("code")->second;
    };
    auto exchange = [&](const std::string& code, const std::string& codeVerifier, const std::string& secret) {
        return Client.Post("/token",
                           "code=" + Encode(code) + "&client_id=test-client&client_secret=" + secret +
                               "&redirect_uri=" + Encode(redirect) + "&code_verifier=" + codeVerifier +
                               "&grant_type=authorization_code",
                           "application/x-www-form-urlencoded");
    };

    const auto wrongVerifier = exchange(authorize(), verifier + "x", "test-secret");
    ASSERT_TRUE(wrongVerifier);
    EXPECT_EQ(wrongVerifier->status, 400);
    EXPECT_EQ(ParseBody(wrongVerifier)["error"], "invalid_grant");

    const auto wrongSecret = exchange(authorize(), verifier, "nope");
    ASSERT_TRUE(wrongSecret);
    EXPECT_EQ(wrongSecret->status, 401);
    EXPECT_EQ(ParseBody(wrongSecret)["error"], "invalid_client");

    const std::string code = authorize();
    const auto granted = exchange(code, verifier, "test-secret");
    ASSERT_TRUE(granted);
    ASSERT_EQ(granted->status, 200);
    const json tokens = ParseBody(granted);
    EXPECT_EQ(tokens["token_type"], "Bearer");
    EXPECT_GT(tokens["expires_in"].get<int>(), 0);
    EXPECT_EQ(Status(Client.Get("/drive/v3/files",
                                {{"Authorization", "Bearer " + tokens["access_token"].get<std::string>()}})),
              200);
    EXPECT_EQ(Status(exchange(code, verifier, "test-secret")), 400);  // a code works once

    Drive.RevokeRefreshToken(tokens["refresh_token"]);
    const auto revoked =
        Client.Post("/token",
                    "client_id=test-client&client_secret=test-secret&grant_type=refresh_token"
                    "&refresh_token=" +
                        Encode(tokens["refresh_token"]),
                    "application/x-www-form-urlencoded");
    ASSERT_TRUE(revoked);
    EXPECT_EQ(revoked->status, 400);
    EXPECT_EQ(ParseBody(revoked)["error_description"], "Token has been expired or revoked.");
}

TEST_F(DriveEmulatorTest, FaultsScriptStatusesAndDropConnections) {
    TFault busy;
    busy.Method = "GET";
    busy.PathPrefix = "/drive/v3/files";
    busy.Count = 2;
    busy.Status = 503;
    busy.Headers = {{"Retry-After", "1"}};
    Drive.AddFault(busy);
    for (int i = 0; i < 2; ++i) {
        const auto res = Get("/drive/v3/files");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 503);
        EXPECT_EQ(res->get_header_value("Retry-After"), "1");
        EXPECT_EQ(ErrorReason(res), "backendError");
    }
    EXPECT_EQ(Status(Get("/drive/v3/files")), 200);

    TFault drop;
    drop.Method = "POST";
    drop.PathPrefix = "/upload/drive/v3/files";
    drop.DropAfterBodyBytes = 10;
    Drive.AddFault(drop);
    const auto dropped = UploadMultipart("lost.bak", "root", std::string(100000, 'x'));
    EXPECT_FALSE(dropped);  // no answer at all
    EXPECT_TRUE(Drive.FindByName("lost.bak", "root").empty());
    EXPECT_EQ(Status(UploadMultipart("kept.bak", "root", "x")), 200);

    // Of a chunk cut off mid-way Drive keeps whole 256 KiB units.
    const std::string session = StartSession(2 * kUnit + 10);
    drop.Method = "PUT";
    drop.DropAfterBodyBytes = kUnit + 5000;
    Drive.AddFault(drop);
    const std::string total = "/" + std::to_string(2 * kUnit + 10);
    EXPECT_FALSE(PutChunk(session, "bytes 0-" + std::to_string(2 * kUnit + 9) + total,
                          std::string(2 * kUnit + 10, 'y')));
    const auto state = PutChunk(session, "bytes *" + total, "");
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, 308);
    EXPECT_EQ(state->get_header_value("Range"), "bytes=0-" + std::to_string(kUnit - 1));

    const std::string id = Drive.CreateFile("d.bin", "root", std::string(50000, 'z'));
    drop = {};
    drop.Method = "GET";
    drop.DropAfterBodyBytes = 1000;
    Drive.AddFault(drop);
    const auto partial = Get("/drive/v3/files/" + id + "?alt=media");
    EXPECT_TRUE(!partial || partial->body.size() < 50000u);
    const auto whole = Get("/drive/v3/files/" + id + "?alt=media");
    ASSERT_TRUE(whole);
    EXPECT_EQ(whole->body, std::string(50000, 'z'));
}

// The outcome of each of count listings: the status, or -1 for no answer.
std::vector<int> ListingOutcomes(httplib::Client& client, const httplib::Headers& auth, int count) {
    std::vector<int> outcomes;
    for (int i = 0; i < count; ++i) outcomes.push_back(Status(client.Get("/drive/v3/files", auth)));
    return outcomes;
}

TEST_F(DriveEmulatorTest, RandomFaultsFollowRateAndSeedAndSpareTokens) {
    Drive.SetRandomFaults(0.3, 42);
    const std::vector<int> first = ListingOutcomes(Client, Auth(), 300);
    std::map<int, int> seen;
    for (const int outcome : first) ++seen[outcome];
    const int failed = 300 - seen[200];
    EXPECT_EQ(Drive.RandomFaultCount(), failed);
    EXPECT_GT(failed, 45);  // 90 expected
    EXPECT_LT(failed, 135);
    for (const int kind : {500, 503, 429, -1}) EXPECT_GT(seen[kind], 0) << kind;
    EXPECT_EQ(seen.size(), 5u);

    // The same seed, the same faults; another seed, others.
    Drive.SetRandomFaults(0.3, 42);
    EXPECT_EQ(ListingOutcomes(Client, Auth(), 300), first);
    Drive.SetRandomFaults(0.3, 43);
    EXPECT_NE(ListingOutcomes(Client, Auth(), 300), first);

    // Every Drive request fails at rate 1, the token endpoint never.
    Drive.SetRandomFaults(1, 7);
    for (int i = 0; i < 30; ++i) {
        const auto refreshed = Client.Post("/token",
                                           "grant_type=refresh_token&client_id=test-client&client_secret="
                                           "test-secret&refresh_token=" +
                                               Tokens.RefreshToken,
                                           "application/x-www-form-urlencoded");
        ASSERT_EQ(Status(refreshed), 200);
    }
    const std::vector<int> all = ListingOutcomes(Client, Auth(), 30);
    EXPECT_EQ(std::count(all.begin(), all.end(), 200), 0);

    Drive.SetRandomFaults(0, 7);
    const std::vector<int> none = ListingOutcomes(Client, Auth(), 30);
    EXPECT_EQ(std::count(none.begin(), none.end(), 200), 30);
}

TEST_F(DriveEmulatorTest, RandomFaultsCutDownloadsPartway) {
    const std::string content(300000, 'z');
    const std::string id = Drive.CreateFile("d.bin", "root", content);
    Drive.SetRandomFaults(1, 11);
    std::set<size_t> partialSizes;
    for (int i = 0; i < 60; ++i) {
        std::string received;
        const auto res = Client.Get(("/drive/v3/files/" + id + "?alt=media").c_str(), Auth(),
                                    [&](const char* data, size_t size) {
                                        received.append(data, size);
                                        return true;
                                    });
        EXPECT_FALSE(res && res->status == 200 && received == content);
        if (!received.empty() && received.size() < content.size()) partialSizes.insert(received.size());
    }
    EXPECT_GT(partialSizes.size(), 2u);  // cut at different places, not only at the start
}

TEST_F(DriveEmulatorTest, CountsRequestsAndConnections) {
    Drive.ResetCounters();
    for (const bool keepAlive : {true, false}) {
        httplib::Client client(Drive.BaseUrl());
        client.set_keep_alive(keepAlive);
        for (int i = 0; i < 3; ++i) ASSERT_EQ(Status(client.Get("/drive/v3/files", Auth())), 200);
    }
    EXPECT_EQ(Drive.RequestCount(), 6);
    EXPECT_EQ(Drive.ConnectionCount(), 1 + 3);
}

// "YYYY-MM-DD" of a time, in UTC as Drive writes its times.
std::string UtcDate(std::chrono::system_clock::time_point time) {
    const std::chrono::year_month_day day{std::chrono::floor<std::chrono::days>(time)};
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02u-%02u", static_cast<int>(day.year()),
                  static_cast<unsigned>(day.month()), static_cast<unsigned>(day.day()));
    return text;
}

TEST_F(DriveEmulatorTest, MovedClockStampsFilesAndRevisions) {
    const auto realStart = std::chrono::floor<std::chrono::milliseconds>(std::chrono::system_clock::now());
    Drive.AdvanceClock(std::chrono::days(400));
    const auto before = Drive.Now();
    EXPECT_GE(before, realStart + std::chrono::days(400));

    const json created = ParseBody(UploadMultipart("saat.bak", "root", "one"));
    const std::string id = created["id"];
    Drive.AdvanceClock(std::chrono::days(3));
    const auto update = Client.Patch(("/upload/drive/v3/files/" + id + "?uploadType=media").c_str(), Auth(),
                                     "two", "application/octet-stream");
    ASSERT_EQ(Status(update), 200);
    const auto after = Drive.Now();

    const json file = ParseBody(Get("/drive/v3/files/" + id + "?fields=createdTime,modifiedTime"));
    const std::set<std::string> createdDays{UtcDate(before), UtcDate(before + std::chrono::minutes(1))};
    EXPECT_TRUE(createdDays.count(file["createdTime"].get<std::string>().substr(0, 10))) << file;
    EXPECT_EQ(file["modifiedTime"].get<std::string>().substr(0, 10), UtcDate(after)) << file;

    const auto revisions = Drive.Revisions(id);
    ASSERT_EQ(revisions.size(), 2u);
    EXPECT_GE(revisions[0].ModifiedTime, before);
    EXPECT_LT(revisions[0].ModifiedTime, before + std::chrono::days(3));
    EXPECT_GE(revisions[1].ModifiedTime, before + std::chrono::days(3));
    EXPECT_LE(revisions[1].ModifiedTime, after);
    const json listed = ParseBody(Get("/drive/v3/files/" + id + "/revisions?fields=revisions(modifiedTime)"));
    EXPECT_EQ(listed["revisions"][1]["modifiedTime"].get<std::string>().substr(0, 10), UtcDate(after));

    // The tokens a test holds live by the real clock.
    Drive.AdvanceClock(std::chrono::days(30));
    EXPECT_EQ(Status(Get("/drive/v3/files")), 200);
    EXPECT_THROW(Drive.AdvanceClock(std::chrono::milliseconds(-1)), std::invalid_argument);
}

TEST(DriveEmulatorClockControl, AdvanceEndpointMovesTheClockOnlyWhenSwitchedOn) {
    constexpr int64_t kDayMs = 24 * 60 * 60 * 1000;
    TEmulatorOptions options;
    options.ClockControl = true;
    TDriveEmulator drive(options);
    drive.Start();
    httplib::Client client(drive.BaseUrl());
    const struct {
        const char* Query;
        int Status;
        int64_t MovedMs;
    } cases[] = {
        {"ms=86400000", 204, kDayMs}, {"ms=0", 204, 0},         {"ms=-1", 400, 0},
        {"ms=abc", 400, 0},           {"ms=", 400, 0},          {"", 400, 0},
        {"ms=1.5", 400, 0},           {"ms=86400000x", 400, 0}, {"ms=9223372036854775807", 400, 0},
    };
    for (const auto& c : cases) {
        const auto before = drive.Now();
        const auto res = client.Post("/emulator/advance-clock?" + std::string(c.Query), "", "text/plain");
        const auto moved = drive.Now() - before;
        EXPECT_EQ(Status(res), c.Status) << c.Query;
        // Real time passes too: far less than the day a bad request would add.
        EXPECT_GE(moved, std::chrono::milliseconds(c.MovedMs)) << c.Query;
        EXPECT_LT(moved, std::chrono::milliseconds(c.MovedMs) + std::chrono::hours(1)) << c.Query;
    }
    EXPECT_EQ(Status(client.Get("/emulator/advance-clock?ms=1000")), 404);

    // Off, the path is unknown and the clock stays.
    TDriveEmulator plain;
    plain.Start();
    const auto before = plain.Now();
    httplib::Client plainClient(plain.BaseUrl());
    EXPECT_EQ(Status(plainClient.Post("/emulator/advance-clock?ms=86400000", "", "text/plain")), 404);
    EXPECT_LT(plain.Now() - before, std::chrono::hours(1));
}

TEST(DriveEmulatorPurge, UnpinnedRevisionsGoThirtyDaysAfterTheirReplacement) {
    const struct {
        const char* Name;
        std::vector<int> UploadDays;  // the first creates the file; each later one replaces the head
        std::set<size_t> Pinned;      // revisions pinned as soon as they exist
        int CheckDay;
        std::vector<size_t> Kept;
    } cases[] = {
        {"replaced 29 days ago", {0, 1}, {}, 30, {0, 1}},
        {"replaced 31 days ago", {0, 1}, {}, 32, {1}},
        {"pinned", {0, 1}, {0}, 100, {0, 1}},
        {"the head however old", {0}, {}, 400, {0}},
        {"age counts from the replacement", {0, 20, 40}, {}, 52, {1, 2}},
        {"only the unpinned among many", {0, 1, 2, 3}, {1}, 60, {1, 3}},
    };
    for (const auto& c : cases) {
        test::TTempDir dir;
        TEmulatorOptions options;
        options.DataDir = dir.Path();
        TDriveEmulator drive(options);
        std::string id;
        std::vector<std::string> ids;
        std::vector<int64_t> sizes;
        int day = 0;
        for (size_t i = 0; i < c.UploadDays.size(); ++i) {
            drive.AdvanceClock(std::chrono::days(c.UploadDays[i] - day));
            day = c.UploadDays[i];
            const std::string content(10 * (i + 1), 'r');
            if (i == 0)
                id = drive.CreateFile("gunluk.bak", "root", content);
            else
                drive.UpdateContent(id, content);
            ids.push_back(drive.RevisionIds(id).back());
            sizes.push_back(static_cast<int64_t>(content.size()));
            if (c.Pinned.count(i)) drive.PinRevision(id, ids.back());
        }
        drive.AdvanceClock(std::chrono::days(c.CheckDay - day));

        std::vector<std::string> kept;
        int64_t keptBytes = 0;
        for (size_t i : c.Kept) {
            kept.push_back(ids[i]);
            keptBytes += sizes[i];
        }
        EXPECT_EQ(drive.RevisionIds(id), kept) << c.Name;
        EXPECT_EQ(drive.StorageUsage(), keptBytes) << c.Name;
        EXPECT_EQ(platform::ListDirectory(platform::JoinPath(dir.Path(), "blobs")).size(), kept.size())
            << c.Name;
    }
}

TEST_F(DriveEmulatorTest, PurgedRevisionLeavesListingDownloadAndQuota) {
    const std::string id = ParseBody(UploadMultipart("eski.bak", "root", "old content"))["id"];
    const std::string old = Drive.RevisionIds(id).front();
    Drive.UpdateContent(id, "new");
    Drive.AdvanceClock(std::chrono::days(31));

    const json list = ParseBody(Get("/drive/v3/files/" + id + "/revisions?fields=revisions(id)"));
    EXPECT_EQ(list["revisions"], json::array({{{"id", Drive.RevisionIds(id).back()}}}));
    const auto download = Get("/drive/v3/files/" + id + "/revisions/" + old + "?alt=media");
    EXPECT_EQ(Status(download), 404);
    EXPECT_EQ(ErrorReason(download), "notFound");
    EXPECT_EQ(ParseBody(Get("/drive/v3/about?fields=storageQuota(usage)"))["storageQuota"]["usage"], "3");
    EXPECT_EQ(Drive.ReadContent(id), "new");
}

TEST_F(DriveEmulatorTest, TwoHundredPinsPerFileAtMost) {
    const std::string id = Drive.CreateFile("pin.bak", "root", "0");
    for (int i = 1; i <= 200; ++i) {
        Drive.PinRevision(id, Drive.RevisionIds(id).back());
        Drive.UpdateContent(id, std::to_string(i));
    }
    const auto pinnedCount = [&] {
        int pinned = 0;
        for (const auto& r : Drive.Revisions(id)) pinned += r.KeepForever ? 1 : 0;
        return pinned;
    };
    ASSERT_EQ(Drive.RevisionCount(id), 201);
    ASSERT_EQ(pinnedCount(), 200);
    const auto pin = [&](const std::string& revision) {
        return Client.Patch(
            ("/drive/v3/files/" + id + "/revisions/" + revision + "?fields=keepForever").c_str(), Auth(),
            R"({"keepForever":true})", "application/json");
    };

    const std::string head = Drive.RevisionIds(id).back();
    const auto refused = pin(head);
    EXPECT_EQ(Status(refused), 400);
    EXPECT_EQ(ErrorReason(refused), "keepForeverLimitExceeded");
    EXPECT_FALSE(Drive.Revisions(id).back().KeepForever);
    EXPECT_EQ(pinnedCount(), 200);

    // Pinning one that is pinned already adds no pin.
    EXPECT_EQ(Status(pin(Drive.RevisionIds(id).front())), 200);

    // Deleting a pinned revision is how a pin is given back.
    const auto removed = Client.Delete(
        ("/drive/v3/files/" + id + "/revisions/" + Drive.RevisionIds(id).front()).c_str(), Auth());
    EXPECT_EQ(Status(removed), 204);
    EXPECT_EQ(Status(pin(head)), 200);
    EXPECT_EQ(pinnedCount(), 200);
}

TEST_F(DriveEmulatorTest, DeletesAnyRevisionButTheHead) {
    const std::string folder = Drive.CreateFolder("Klasor");
    const std::string single = Drive.CreateFile("tek.bak", folder, "only");
    const std::string file = Drive.CreateFile("cok.bak", folder, "first-");
    Drive.UpdateContent(file, "second");
    Drive.UpdateContent(file, "3rd");
    const auto ids = Drive.RevisionIds(file);
    const int64_t usage = Drive.StorageUsage();

    const struct {
        const char* Name;
        std::string File, Revision;
        int Status;
        std::string Reason;
    } refusals[] = {
        {"the head", file, ids[2], 400, "cannotDeleteHeadRevision"},
        {"the only revision", single, Drive.RevisionIds(single).front(), 400, "cannotDeleteHeadRevision"},
        {"unknown revision", file, "0Bunknown", 404, "notFound"},
        {"revision of another file", single, ids[0], 404, "notFound"},
        {"unknown file", "1unknown", ids[0], 404, "notFound"},
        {"a folder", folder, ids[0], 403, "revisionsNotSupported"},
    };
    for (const auto& c : refusals) {
        const auto res =
            Client.Delete(("/drive/v3/files/" + c.File + "/revisions/" + c.Revision).c_str(), Auth());
        EXPECT_EQ(Status(res), c.Status) << c.Name;
        EXPECT_EQ(ErrorReason(res), c.Reason) << c.Name;
    }
    EXPECT_EQ(Drive.RevisionIds(file), ids);
    EXPECT_EQ(Drive.StorageUsage(), usage);

    const auto removed = Client.Delete(("/drive/v3/files/" + file + "/revisions/" + ids[1]).c_str(), Auth());
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 204);
    EXPECT_TRUE(removed->body.empty());
    EXPECT_EQ(Drive.RevisionIds(file), (std::vector<std::string>{ids[0], ids[2]}));
    EXPECT_EQ(Drive.StorageUsage(), usage - 6);
    EXPECT_EQ(Status(Get("/drive/v3/files/" + file + "/revisions/" + ids[1] + "?alt=media")), 404);
    EXPECT_EQ(Status(Client.Delete(("/drive/v3/files/" + file + "/revisions/" + ids[1]).c_str(), Auth())),
              404);
    EXPECT_EQ(Drive.ReadContent(file), "3rd");
}

TEST(DriveEmulatorRestart, PersistingEmulatorKeepsItemsAndRefreshTokens) {
    test::TTempDir dir;
    TEmulatorOptions options;
    options.DataDir = dir.Path();
    options.PersistMetadata = true;
    std::string folder, file;
    TTokenPair tokens;
    {
        TDriveEmulator first(options);
        folder = first.CreateFolder("Plan");
        file = first.CreateFile("a.bak", folder, "one");
        first.UpdateContent(file, "two");
        tokens = first.IssueTokens();
    }
    // The checksums of the file's content, as files.get gives them.
    const auto checksums = [&](TDriveEmulator& drive) {
        httplib::Client client(drive.BaseUrl());
        const auto res =
            client.Get(("/drive/v3/files/" + file + "?fields=md5Checksum,sha256Checksum").c_str(),
                       {{"Authorization", "Bearer " + drive.IssueTokens().AccessToken}});
        return ParseBody(res);
    };
    const std::string md5Two = "b8a9f715dbb64fd5c56e7783c6820a61";
    {
        TDriveEmulator second(options);
        second.Start();
        EXPECT_EQ(second.FindByName("a.bak", folder), std::vector<std::string>{file});
        EXPECT_EQ(second.ReadContent(file), "two");
        EXPECT_EQ(second.RevisionCount(file), 2);
        EXPECT_EQ(second.StorageUsage(), 6);
        EXPECT_EQ(checksums(second), (json{{"md5Checksum", md5Two},
                                           {"sha256Checksum", platform::HexLower(platform::Sha256("two"))}}));
        httplib::Client client(second.BaseUrl());
        const auto refreshed =
            client.Post("/token",
                        "client_id=test-client&client_secret=test-secret&grant_type=refresh_token"
                        "&refresh_token=" +
                            Encode(tokens.RefreshToken),
                        "application/x-www-form-urlencoded");
        EXPECT_EQ(Status(refreshed), 200);
    }

    // An index written before SHA-256 was kept still loads; its contents have only an MD5.
    const std::string indexPath = dir.File("index.json");
    json index = json::parse(test::ReadText(indexPath));
    for (auto& item : index["items"]) {
        for (auto& revision : item["revisions"]) revision.erase("sha256");
    }
    test::WriteText(indexPath, index.dump());
    TDriveEmulator third(options);
    third.Start();
    EXPECT_EQ(third.ReadContent(file), "two");
    EXPECT_EQ(checksums(third), (json{{"md5Checksum", md5Two}}));
}

TEST(DriveEmulatorRestart, ReloadedRevisionsStillExpireByTheirReplacement) {
    // An index written before the replacement time was kept takes the next revision's arrival.
    for (const bool olderIndex : {false, true}) {
        test::TTempDir dir;
        TEmulatorOptions options;
        options.DataDir = dir.Path();
        options.PersistMetadata = true;
        std::string file;
        {
            TDriveEmulator first(options);
            file = first.CreateFile("a.bak", "root", "one");
            first.UpdateContent(file, "two");
        }
        if (olderIndex) {
            const std::string indexPath = dir.File("index.json");
            json index = json::parse(test::ReadText(indexPath));
            for (auto& item : index["items"]) {
                for (auto& revision : item["revisions"]) revision.erase("replacedMs");
            }
            test::WriteText(indexPath, index.dump());
        }
        TDriveEmulator second(options);
        second.AdvanceClock(std::chrono::days(29));
        EXPECT_EQ(second.RevisionCount(file), 2) << olderIndex;
        second.AdvanceClock(std::chrono::days(2));
        EXPECT_EQ(second.RevisionCount(file), 1) << olderIndex;
        EXPECT_EQ(second.StorageUsage(), 3) << olderIndex;
    }
}

}  // namespace
}  // namespace strovik::emulator

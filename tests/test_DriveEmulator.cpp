// The Drive emulator, spoken to over real HTTP: the facts of Drive and of
// Google's OAuth endpoints that the Drive client relies on.

#include "tools/drive-emulator/DriveEmulator.h"

#include "platform/Crypto.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>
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

}  // namespace
}  // namespace strovik::emulator

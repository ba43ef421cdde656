/*
 * Puts the backend's HTTP interface onto an httplib server: JSON endpoints under /v1/, some HTML
 * pages and a fallback for refusals. A typical endpoint reads credentials or a JSON body, calls
 * Accounts and returns Json; endpoint() wraps it, turns the result or the exception into the
 * response and then applies any delay set for the path. Refusals that arrive without a body get
 * theirs in the error handler. The handlers keep references to the Accounts object and to the
 * delays in SiteInfo, so both must outlive the server.
 */
#include "routes.h"

#include "fleet.h"
#include "http_error.h"

#include <httplib.h>

#include <array>
#include <chrono>
#include <iostream>
#include <mutex>
#include <string_view>
#include <thread>

namespace zarn::devbackend {

namespace {

// The library refuses larger bodies with 413, which the error handler words as too_large under
// /v1/.
constexpr std::size_t kMaxBody = 64 * 1024;

void answerJson(httplib::Response &res, int status, const Json &body)
{
    res.status = status;
    res.set_content(body.dump(), "application/json");
}

// Refusals from endpoints and from the library share one shape: an "error" object holding "code"
// and "message".
void answerError(httplib::Response &res, int status, const std::string &code, const std::string &message)
{
    answerJson(res, status, {{"error", {{"code", code}, {"message", message}}}});
}

// With exceptions off, text that is not JSON gives a discarded value, which is no object either,
// so bad syntax and a valid array such as [] get the same 400. The throw is caught in endpoint(),
// so call this inside a handler.
Json parseBody(const httplib::Request &req)
{
    Json body = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
    if (!body.is_object())
        throw HttpError(400, "invalid_input", "The request body must be a JSON object.");
    return body;
}

// Collects what the request offers without judging it; a missing header leaves its field
// untouched. The scheme is compared in lower case while the token keeps its case: "BEARER aBc"
// gives "aBc". "Bearer " with nothing after it is no longer than the scheme and gives no token.
Credentials credentialsOf(const httplib::Request &req)
{
    Credentials credentials;
    const std::string authorization = req.get_header_value("Authorization");
    constexpr std::string_view scheme = "bearer ";
    if (authorization.size() > scheme.size()) {
        std::string prefix = authorization.substr(0, scheme.size());
        for (char &c : prefix)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (prefix == scheme)
            credentials.bearer = authorization.substr(scheme.size());
    }
    if (req.has_header("X-Zarn-Device"))
        credentials.deviceKey = req.get_header_value("X-Zarn-Device");
    return credentials;
}

// Requests are handled on several threads, so the lock keeps lines whole. endl flushes, so a
// process reading the pipe sees each line at once.
void announce(const std::string &line)
{
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    std::cout << line << std::endl;
}

// Runs one endpoint: its JSON answer with 200, or the refusal it threw. An answer delay configured
// for the path holds the answer back after the request was handled, as a slow network would.
template <typename Handler> httplib::Server::Handler endpoint(Handler handler, const AnswerDelays &delays)
{
    return [handler, &delays](const httplib::Request &req, httplib::Response &res) {
        try {
            // Writing the JSON text is inside the try as well: a string that is not UTF-8 makes
            // dump throw and ends as the 500 below.
            answerJson(res, 200, handler(req));
        } catch (const HttpError &error) {
            answerError(res, error.status, error.code, error.what());
        } catch (const std::exception &error) {
            std::cerr << "devbackend: " << req.method << " " << req.path << ": " << error.what() << std::endl;
            answerError(res, 500, "internal", "Something went wrong on the server.");
        }
        // The exact request path is looked up, so a delay for deleting a device must name the path
        // with its id. Refusals are held back too. The sleep occupies the thread that serves this
        // request.
        if (const auto delay = delays.find(req.path); delay != delays.end()) {
            // On stdout, so a test knows the request was handled before it acts while the answer waits.
            announce("held " + req.method + " " + req.path);
            std::this_thread::sleep_for(delay->second);
            announce("released " + req.method + " " + req.path);
        }
    };
}

// The code of a refusal the HTTP library made before any endpoint saw the request.
std::string libraryErrorCode(int status)
{
    switch (status) {
    case 400:
        return "bad_request";
    case 404:
    case 405:
        return "not_found";
    case 413:
    case 414:
    case 431:
        return "too_large";
    default:
        return status >= 500 ? "internal" : "error";
    }
}

std::string libraryErrorMessage(int status)
{
    switch (status) {
    case 404:
    case 405:
        return "No such endpoint.";
    case 413:
    case 414:
    case 431:
        return "The request is too large.";
    default:
        return "The request could not be read.";
    }
}

// Inserts its arguments without HTML escaping, so they must already be valid markup: callers pass
// fixed text and, on the site pages, a language code limited by the route's pattern.
std::string page(const std::string &lang, const std::string &title, const std::string &text)
{
    return "<!doctype html>\n<html lang=\"" + lang + "\"><head><meta charset=\"utf-8\"><title>" + title +
           " · Zarn VPN</title></head>\n<body><h1>" + title + "</h1><p>" + text +
           "</p><p><small>Served by the local development backend.</small></p></body></html>\n";
}

struct SitePage {
    std::string_view path;
    std::string_view title;
    std::string_view text;
};

constexpr std::array kSitePages{
    SitePage{"contact", "Contact us", "Write to support@zarn.invalid and we will answer within a day."},
    SitePage{"terms", "Terms of service", "These are placeholder terms for development builds."},
    SitePage{"privacy", "Privacy policy",
             "We keep no logs of what you do online. This page is a placeholder."},
};

std::int64_t nowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

void installRoutes(httplib::Server &server, Accounts &accounts, const SiteInfo &site)
{
    server.set_payload_max_length(kMaxBody);

    const AnswerDelays &delays = site.answerDelays;
    const auto post = [&](const char *path, auto handler) {
        server.Post(path, endpoint(handler, delays));
    };
    // parseBody runs inside the handler, so its refusal passes through endpoint(). Sign-in and
    // reset share startCode and verifyCode, told apart by the purpose.
    post("/v1/auth/start",
         [&](const auto &req) { return accounts.startCode(parseBody(req), CodePurpose::signIn); });
    post("/v1/auth/reset/start",
         [&](const auto &req) { return accounts.startCode(parseBody(req), CodePurpose::reset); });
    post("/v1/auth/verify",
         [&](const auto &req) { return accounts.verifyCode(parseBody(req), CodePurpose::signIn); });
    post("/v1/auth/reset/verify",
         [&](const auto &req) { return accounts.verifyCode(parseBody(req), CodePurpose::reset); });
    post("/v1/auth/register", [&](const auto &req) { return accounts.registerAccount(parseBody(req)); });
    post("/v1/auth/login", [&](const auto &req) { return accounts.login(parseBody(req)); });
    post("/v1/auth/login-id",
         [&](const auto &req) { return accounts.loginWithId(parseBody(req), req.remote_addr); });
    post("/v1/auth/reset/complete", [&](const auto &req) { return accounts.completeReset(parseBody(req)); });
    post("/v1/auth/logout", [&](const auto &req) { return accounts.logout(credentialsOf(req)); });
    post("/v1/devices/register",
         [&](const auto &req) { return accounts.registerDevice(credentialsOf(req), parseBody(req)); });
    post("/v1/account/password",
         [&](const auto &req) { return accounts.changePassword(credentialsOf(req), parseBody(req)); });

    server.Get("/v1/me", endpoint([&](const auto &req) { return accounts.me(credentialsOf(req)); }, delays));

    // The server list is built once and copied into the handler, while the envelope is made anew
    // for each request with the current time.
    const Json servers = demoServers(site.relayHost, site.fleetSize);
    server.Get("/v1/config", endpoint([&accounts, servers, key = site.signingKey](const auto &req) {
                   // The result is not used, so only an exception keeps the catalogue from being
                   // sent.
                   accounts.requireSession(credentialsOf(req));
                   return catalogueEnvelope(servers, nowSeconds(), key);
               }, delays));

    // endpoint() is called on the spot here, so that its 200 with {} can be turned into an empty
    // 204 afterwards. A refusal keeps its status and body. matches[1] is the device id: abc in
    // /v1/devices/abc.
    server.Delete(R"(/v1/devices/([^/]+))", [&](const httplib::Request &req, httplib::Response &res) {
        endpoint([&](const auto &r) {
            accounts.removeDevice(credentialsOf(r), r.matches[1].str());
            return Json::object();
        }, delays)(req, res);
        if (res.status == 200) {
            res.status = 204;
            res.body.clear();
        }
    });

    // The path is appended directly, so publicUrl must not end in /. The link leads to the
    // /download/ page below.
    const Json latest = {{"windows",
                          {{"build", site.latestBuild},
                           {"version", site.latestVersion},
                           {"setupUrl", site.publicUrl + "/download/ZarnVPN-Setup.exe"}}}};
    server.Get("/v1/app/latest", endpoint([latest](const auto &) { return latest; }, delays));

    server.Get("/generate_204", [](const httplib::Request &, httplib::Response &res) { res.status = 204; });

    // The pattern must match the whole path: /fr/terms/ is served in a page marked fr, while
    // /de/terms/ and /fr/terms get 404. These pages bypass endpoint(), so no delay applies to
    // them.
    for (const SitePage &sitePage : kSitePages) {
        const std::string pattern = "/(en|es|fr|ru|zh)/" + std::string(sitePage.path) + "/";
        server.Get(pattern, [sitePage](const httplib::Request &req, httplib::Response &res) {
            res.set_content(
                page(req.matches[1].str(), std::string(sitePage.title), std::string(sitePage.text)),
                "text/html; charset=utf-8");
        });
    }
    server.Get(R"(/download/[^/]+)", [](const httplib::Request &, httplib::Response &res) {
        res.set_content(page("en", "Download", "The local development backend has no installer to offer."),
                        "text/html; charset=utf-8");
    });

    // Unknown paths and methods: JSON errors under /v1/, a short text elsewhere.
    server.set_error_handler([](const httplib::Request &req, httplib::Response &res) {
        // An endpoint's own refusal already has a body, which must not be overwritten.
        if (!res.body.empty())
            return;
        // Under /v1/ every refusal is a JSON error, also the ones the library makes itself (a body
        // over the size limit, a request it cannot read).
        if (req.path.starts_with("/v1/"))
            answerError(res, res.status, libraryErrorCode(res.status), libraryErrorMessage(res.status));
        else
            res.set_content("Not found\n", "text/plain; charset=utf-8");
    });
    // Goes to stderr, which leaves stdout to the held and released lines that tests read.
    server.set_logger([](const httplib::Request &req, const httplib::Response &res) {
        std::cerr << req.method << " " << req.path << " " << res.status << std::endl;
    });
}

} // namespace zarn::devbackend

#include "controller_server.h"

#include "delay_check.h"
#include "stub_os.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <memory>
#include <random>
#include <thread>

namespace zarn::corestub {
namespace {

using namespace std::chrono_literals;

constexpr const char *kJson = "application/json; charset=utf-8";
constexpr std::size_t kWorkers = 16; // a probe sends several delay tests at once, and /traffic holds one

void answerMessage(httplib::Response &response, int status, const char *message)
{
    response.status = status;
    response.set_content(nlohmann::json{{"message", message}}.dump(), kJson);
}

// Timeouts go through a 16-bit parse in the real controller: empty, non-numeric or > 32767 is refused.
std::optional<int> parseTimeout(const std::string &text)
{
    std::int16_t value = 0;
    const char *begin = text.data() + (text.starts_with('+') ? 1 : 0);
    const char *end = text.data() + text.size();
    const auto [last, ec] = std::from_chars(begin, end, value);
    if (begin == end || (begin != text.data() && *begin == '-') || ec != std::errc() || last != end)
        return std::nullopt;
    return value;
}

// The real controller measures only HTTPS: an empty or plain-http:// address is replaced by its own
// default, so a client naming one never measures what it named.
std::string delayTestUrl(std::string url)
{
    if (url.empty() || url.starts_with("http://"))
        return "https://www.gstatic.com/generate_204";
    return url;
}

bool sameText(const std::string &a, const std::string &b)
{
    // Compared without an early exit so that the answer time does not reveal the secret.
    unsigned char difference = a.size() == b.size() ? 0 : 1;
    for (std::size_t i = 0; i < a.size(); ++i)
        difference |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : 0));
    return difference == 0;
}

} // namespace

ControllerServer::ControllerServer(const CoreDocument &document, const StubBehaviour &behaviour,
                                   Lifetime &lifetime)
    : m_document(document), m_behaviour(behaviour), m_lifetime(lifetime)
{
    m_server.new_task_queue = [] {
        return new httplib::ThreadPool(kWorkers);
    };
    m_server.set_socket_options(controllerSocketOptions);
    // Answer each query at once, as the real core does: without this every query on a kept-alive
    // connection waits for the peer's delayed acknowledgement (about 40 ms).
    m_server.set_tcp_nodelay(true);
    // An idle kept-alive connection holds a worker until this runs out, also at shutdown.
    m_server.set_keep_alive_timeout(1);
    m_server.set_pre_routing_handler([this](const httplib::Request &request, httplib::Response &response) {
        if (m_behaviour.stallController) {
            // A hung core: the connection is taken, the answer never comes while the core lives.
            m_lifetime.waitForStop();
            answerMessage(response, 503, "Stopping");
            return httplib::Server::HandlerResponse::Handled;
        }
        if (authorized(request))
            return httplib::Server::HandlerResponse::Unhandled;
        answerMessage(response, 401, "Unauthorized");
        return httplib::Server::HandlerResponse::Handled;
    });
    m_server.Get(R"(/proxies/([^/]+)/delay)",
                 [this](const httplib::Request &request, httplib::Response &response) {
                     answerDelay(request, response);
                 });
    m_server.Get("/traffic",
                 [this](const httplib::Request &, httplib::Response &response) { answerTraffic(response); });
    m_server.set_error_handler([](const httplib::Request &, httplib::Response &response) {
        if (response.status == 404)
            answerMessage(response, 404, "Resource not found");
    });
}

bool ControllerServer::authorized(const httplib::Request &request) const
{
    if (m_document.secret.empty())
        return true;
    return sameText(request.get_header_value("Authorization"), "Bearer " + m_document.secret);
}

void ControllerServer::answerDelay(const httplib::Request &request, httplib::Response &response) const
{
    // The real controller looks the outbound up before it reads the query.
    const std::string tag = request.matches[1];
    if (m_document.findOutbound(tag) == nullptr)
        return answerMessage(response, 404, "Resource not found");
    const auto timeout = parseTimeout(request.get_param_value("timeout"));
    if (!timeout)
        return answerMessage(response, 400, "Body invalid");

    const DelayCheck check = runDelayCheck(m_document, m_behaviour, m_lifetime, tag,
                                           delayTestUrl(request.get_param_value("url")),
                                           std::chrono::milliseconds{*timeout});
    switch (check.outcome) {
    case DelayOutcome::Measured:
        response.set_content(nlohmann::json{{"delay", check.delay.count()}}.dump(), kJson);
        return;
    case DelayOutcome::TimedOut:
        return answerMessage(response, 504, "Timeout");
    case DelayOutcome::Failed:
        return answerMessage(response, 503, "An error occurred in the delay test");
    }
}

void ControllerServer::answerTraffic(httplib::Response &response) const
{
    struct Feed {
        Lifetime::Clock::time_point next;
        std::minstd_rand random{std::random_device{}()};
    };
    auto feed = std::make_shared<Feed>();
    feed->next = Lifetime::Clock::now() + 1s;
    // The real controller's status line and headers go out with its first line, one second after the
    // request: a client that waits for the headers waits that second too. A stop meanwhile ends the
    // feed before its first line (the provider below sees it).
    m_lifetime.waitUntil(feed->next);
    response.set_chunked_content_provider(
        "application/json", [this, feed](std::size_t, httplib::DataSink &sink) {
            // Ticks are counted from the request, so lines stay one second apart however long a write takes.
            if (!m_lifetime.waitUntil(feed->next) || !sink.is_writable())
                return false;
            feed->next += 1s;
            TrafficFigures figures{1536, 12288}; // a quiet session, varying by up to a tenth
            if (m_behaviour.traffic) {
                figures = *m_behaviour.traffic;
            } else {
                figures.up += std::uniform_int_distribution<long long>(-150, 150)(feed->random);
                figures.down += std::uniform_int_distribution<long long>(-1200, 1200)(feed->random);
            }
            const std::string line =
                nlohmann::ordered_json{{"up", figures.up}, {"down", figures.down}}.dump() + "\n";
            return sink.write(line.data(), line.size());
        });
}

bool ControllerServer::bind(std::string &error)
{
    const std::string address = m_document.controllerHost + ":" + std::to_string(m_document.controllerPort);
    errno = 0;
    if (m_server.bind_to_port(m_document.controllerHost, m_document.controllerPort))
        return true;
    error = "start service: start clash api server: listen tcp " + address + ": bind: " + bindFailureReason();
    return false;
}

void ControllerServer::run()
{
    std::atomic<bool> served{false};
    std::thread serving([this, &served] {
        m_server.listen_after_bind();
        served = true;
        m_lifetime.requestStop(); // the accept loop ended on its own: nothing left to do
    });
    m_lifetime.waitForStop();
    // stop() only takes effect once the accept loop runs.
    while (!m_server.is_running() && !served)
        std::this_thread::sleep_for(5ms);
    if (!served)
        m_server.stop();
    serving.join();
}

} // namespace zarn::corestub

#pragma once

#include "app/core/json.h"

#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zarn {

// A catalogue value of the wrong type, or a required one that is missing. `key` names the offending
// value as a path, e.g. "servers[2].endpoint.port", so a support log points at the culprit.
class EnvelopeError : public std::runtime_error {
public:
    EnvelopeError(std::string key, const std::string &expected);
    const std::string &key() const { return m_key; }

private:
    std::string m_key;
};

// How to reach one transport of a relay. Credentials live only here, in the cached envelope and in
// the core's document; they are never shown or logged.
struct RelayEndpoint {
    std::string host;
    int port = 0;
    std::string protocol = "hysteria2";
    std::optional<std::string> password;
    std::optional<std::string> obfs;
    std::optional<std::string> obfsPassword;
    bool insecure = false;
    std::optional<std::string> hopPorts;
    std::optional<std::string> uuid;
    std::optional<std::string> publicKey;
    std::optional<std::string> shortId;
    std::optional<std::string> flow;
    std::optional<std::string> sni;

    static RelayEndpoint fromJson(const Json &json, const std::string &path = "endpoint");
    bool operator==(const RelayEndpoint &) const = default;
};

// One relay location of the catalogue. Treated as an immutable value: a changed server is a new record.
struct RelayServer {
    std::string id;
    std::string city;
    std::string cc;
    std::string speed = "standard";
    std::string role = "egress";
    bool premium = false;
    std::vector<std::string> protocols{"hysteria2"};
    RelayEndpoint endpoint;
    std::optional<RelayEndpoint> tcpFallback;

    static RelayServer fromJson(const Json &json, const std::string &path = "server");

    RelayServer withTcpFallback(RelayEndpoint fallback) const;
    // The same location reached over its TCP fallback, when that fallback carries a user id. Its id is
    // the base's with kTcpTwinSuffix.
    std::optional<RelayServer> tcpTwin() const;
    static constexpr std::string_view kTcpTwinSuffix = "-tcp";
    // The location a relay id stands for: a TCP twin's is its base's, any other id is its own.
    static std::string locationId(std::string_view relayId);

    bool operator==(const RelayServer &) const = default;
};

// The relays of a catalogue. A catalogue is never changed once read, so the copies that the cells,
// the engine and the probes hold share one list: a copy costs a reference count, not the relays.
class RelayList {
public:
    RelayList() : m_servers(none()) {}
    RelayList(std::vector<RelayServer> servers)
        : m_servers(std::make_shared<const std::vector<RelayServer>>(std::move(servers)))
    {
    }
    RelayList(std::initializer_list<RelayServer> servers) : RelayList(std::vector<RelayServer>(servers)) {}

    operator const std::vector<RelayServer> &() const { return *m_servers; }

    auto begin() const { return m_servers->begin(); }
    auto end() const { return m_servers->end(); }
    std::size_t size() const { return m_servers->size(); }
    bool empty() const { return m_servers->empty(); }
    const RelayServer &operator[](std::size_t i) const { return (*m_servers)[i]; }
    const RelayServer &front() const { return m_servers->front(); }
    const RelayServer &back() const { return m_servers->back(); }

    bool operator==(const RelayList &other) const
    {
        return m_servers == other.m_servers || *m_servers == *other.m_servers;
    }

private:
    static const std::shared_ptr<const std::vector<RelayServer>> &none();

    std::shared_ptr<const std::vector<RelayServer>> m_servers; // never null
};

// The parsed catalogue, in envelope order, TCP-fallback entries folded into their base servers.
struct VpnConfig {
    RelayList servers;

    // Accepts the wrapped ({"config": {...}}) and the flat form. Throws EnvelopeError; never yields
    // a partial catalogue.
    static VpnConfig fromEnvelope(const Json &envelope);

    bool operator==(const VpnConfig &) const = default;
};

enum class ServerTag { premium, gaming, streaming };

// Display-level record of one server, rebuilt whenever the catalogue or the measurements change.
struct ServerNode {
    std::string id;
    std::string name;
    std::string cc;
    std::string region;
    int pingMs = -1;
    std::set<ServerTag> tags;
    int samples = 0;
    int failed = 0;

    // Stands in for "no server" when the catalogue is empty.
    static ServerNode placeholder();
    static ServerNode fromServer(const RelayServer &server, int pingMs = -1, int samples = 0, int failed = 0);

    bool operator==(const ServerNode &) const = default;
};

// A latency counts as measured only from this value up; lower values and -1 mean "none".
inline constexpr int kMinMeasuredPingMs = 35;

std::string regionForCc(std::string_view cc);
std::set<ServerTag> tagsFor(std::string_view speed, bool premium);

} // namespace zarn

// Reply times out of the ping utility's real output: Windows in its six languages (as UTF-8, the
// form the platform layer hands over) and Linux iputils.
#include "app/core/probe/ping_output.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zarn {
namespace {

// One table row: a name for failure messages, the raw text and the numbers expected from it. Rows
// hold either a whole reply block or just the fragment that shows one rule. In the iputils blocks
// the statistics say "time 0ms" without a sign, so they also show that the word alone is not a
// reply time.
struct OutputCase {
    const char *name;
    std::string output;
    // Whole milliseconds in the order of the text, neither sorted nor merged: 50, 40, 60 stays as
    // it is. An empty list means that no usable time was found.
    std::vector<int> pings;
};

// A Windows reply block: the echo line, then the statistics, whose "Minimum = 38ms" and the words
// built on the field name ("Zeitangaben", "Tiempos", "время приема") must not count.
const std::vector<OutputCase> kCases{
    {"English",
     "\r\nPinging 192.0.2.10 with 32 bytes of data:\r\nReply from 192.0.2.10: bytes=32 time=38ms "
     "TTL=117\r\n\r\n"
     "Ping statistics for 192.0.2.10:\r\n    Packets: Sent = 1, Received = 1, Lost = 0 (0% loss),\r\n"
     "Approximate round trip times in milli-seconds:\r\n    Minimum = 38ms, Maximum = 38ms, Average = "
     "38ms\r\n",
     {38}},
    {"English below one millisecond", "Reply from 127.0.0.1: bytes=32 time<1ms TTL=128\r\n", {1}},
    {"French",
     "Envoi d'une requête 'Ping'  192.0.2.10 avec 32 octets de données :\r\n"
     "Réponse de 192.0.2.10 : octets=32 temps=38 ms TTL=117\r\n\r\n"
     "Durée approximative des boucles en millisecondes :\r\n    Minimum = 38ms, Maximum = 38ms, Moyenne = "
     "38ms\r\n",
     {38}},
    {"French below one millisecond", "Réponse de 127.0.0.1 : octets=32 temps<1ms TTL=128\r\n", {1}},
    {"German",
     "Ping wird ausgeführt für 192.0.2.10 mit 32 Bytes Daten:\r\nAntwort von 192.0.2.10: Bytes=32 Zeit=38ms "
     "TTL=117\r\n"
     "\r\nCa. Zeitangaben in Millisek.:\r\n    Minimum = 38ms, Maximum = 38ms, Mittelwert = 38ms\r\n",
     {38}},
    {"German below one millisecond", "Antwort von 127.0.0.1: Bytes=32 Zeit<1ms TTL=128\r\n", {1}},
    {"Spanish",
     "Haciendo ping a 192.0.2.10 con 32 bytes de datos:\r\nRespuesta desde 192.0.2.10: bytes=32 tiempo=38ms "
     "TTL=117\r\n"
     "\r\nTiempos aproximados de ida y vuelta en milisegundos:\r\n    Mínimo = 38ms, Máximo = 38ms, Media = "
     "38ms\r\n",
     {38}},
    {"Spanish below one millisecond", "Respuesta desde 127.0.0.1: bytes=32 tiempo<1m TTL=128\r\n", {1}},
    {"Russian",
     "Обмен пакетами с 192.0.2.10 по с 32 байтами данных:\r\nОтвет от 192.0.2.10: число байт=32 время=38мс "
     "TTL=117\r\n"
     "\r\nПриблизительное время приема-передачи в мс:\r\n"
     "    Минимальное = 38мсек, Максимальное = 38 мсек, Среднее = 38 мсек\r\n",
     {38}},
    {"Russian below one millisecond", "Ответ от 127.0.0.1: число байт=32 время<1мс TTL=128\r\n", {1}},
    {"Chinese",
     "正在 Ping 192.0.2.10 具有 32 字节的数据:\r\n来自 192.0.2.10 的回复: 字节=32 时间=38ms TTL=117\r\n\r\n"
     "往返行程的估计时间(以毫秒为单位):\r\n    最短 = 38ms，最长 = 38ms，平均 = 38ms\r\n",
     {38}},
    {"Chinese below one millisecond", "来自 127.0.0.1 的回复: 字节=32 时间<1ms TTL=128\r\n", {1}},
    {"timed out in every language",
     "Request timed out.\r\nDélai d'attente de la demande dépassé.\r\nZeitüberschreitung der Anforderung.\r\n"
     "Tiempo de espera agotado para esta solicitud.\r\nПревышен интервал ожидания для "
     "запроса.\r\n请求超时。\r\n",
     {}},
    {"unreachable", "Reply from 192.0.2.1: Destination host unreachable.\r\n", {}},
    {"iputils",
     "PING 192.0.2.10 (192.0.2.10) 56(84) bytes of data.\n64 bytes from 192.0.2.10: icmp_seq=1 ttl=117 "
     "time=38.4 ms\n\n"
     "--- 192.0.2.10 ping statistics ---\n1 packets transmitted, 1 received, 0% packet loss, time 0ms\n"
     "rtt min/avg/max/mdev = 38.401/38.401/38.401/0.000 ms\n",
     {38}},
    {"iputils rounds half up", "64 bytes from 192.0.2.10: icmp_seq=1 ttl=117 time=12.5 ms\n", {13}},
    {"iputils on loopback rounds to nothing",
     "PING 127.0.0.1 (127.0.0.1) 56(84) bytes of data.\n64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 "
     "time=0.054 ms\n",
     {}},
    {"iputils without an answer",
     "PING 192.0.2.10 (192.0.2.10) 56(84) bytes of data.\n\n--- 192.0.2.10 ping statistics ---\n"
     "1 packets transmitted, 0 received, 100% packet loss, time 0ms\n",
     {}},
    {"iputils error on standard error", "\nping: relay.invalid: Name or service not known\n", {}},
    {"any case", "TIME=41ms Temps=42 ZEIT<43 Tiempo=44 ВРЕМЯ=45мс Время=46", {41, 42, 43, 44, 45, 46}},
    {"space after the sign", "time= \t39 ms", {39}},
    {"no-break space after the sign", "temps=\u00A040 ms", {40}},
    {"every reply in order", "time=50ms\ntime=40ms\ntime=60ms", {50, 40, 60}},
    {"a trailing dot is not a fraction", "time=38.ms", {38}},
    {"a name glued to a longer word still counts", "uptime=38ms", {38}},
    {"no number after the sign", "time=ms time<", {}},
    {"zero is dropped", "time=0ms time=0.49ms", {}},
    {"too large to be a latency", "time=99999999999999999999ms time=40", {40}},
};

// A time is a field name in any letter case, then "=" or "<", optional blanks and a number; the
// unit may differ or be absent, as in "tiempo<1m" and "Temps=42". "<1" counts as 1. Fractions
// round half up, so 12.5 gives 13, while 0.49 and 0.054 round to 0 and are dropped. A number too
// large for a latency is skipped without ending the scan: the 40 after it is still found.
TEST(ParsePings, ReadsTheReplyTimesOfRealOutput)
{
    // The vectors are compared whole, so a number wrongly taken from the statistics fails the row
    // just as a missed reply does. The row name is printed because the failing line is the same
    // for the whole table.
    for (const OutputCase &c : kCases)
        EXPECT_EQ(parsePings(c.output), c.pings) << c.name;
}

} // namespace
} // namespace zarn

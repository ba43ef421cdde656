/*
 * Holds the fixed tables that say which names go through the relay and which go direct, and hands
 * them out as read-only views. The tables overlap, so their order of use matters: "google.cn" is a
 * proxied suffix but also ends in the direct suffix "cn", and it reaches the relay only if the
 * proxied list is matched first. No logic or mutable state lives here, so matching and precedence
 * are up to whoever builds the routing rules.
 */
#include "app/core/tunnel/split_routing_lists.h"

#include <array>

namespace zarn::split_routing {

namespace {

// Google's China-facing domains would otherwise fall under the ".cn" rule below and go direct,
// where they are blocked or throttled; update downloads are served from the same hosts.
constexpr std::array<std::string_view, 15> kProxiedSuffixes = {
    "google.cn", "g.cn", "googleapis.cn", "gstatic.cn", "googlecnapps.cn",
    "gvt1.com", "gvt2.com", "gvt3.com", "dl.google.com", "dl.l.google.com",
    "update.googleapis.com", "translate.googleapis.com", "recaptcha.net", "app-measurement.com",
    "google-analytics.com",
};

// Entries carry no leading dot, so they have to be matched at label boundaries: a plain
// string-ending test for "le.com" would also catch "google.com" and send it direct. The stated
// array size must follow every edit; too many entries fail to compile, while too few compile and
// leave empty views at the end.
constexpr std::array<std::string_view, 109> kDirectSuffixes = {
    // the country-code domain and the Chinese-script generic domains .中国, .公司, .网络
    "cn", "xn--fiqs8s", "xn--55qx5d", "xn--io0a7i",
    // messaging and social networks
    "qq.com", "wechat.com", "tencent.com", "gtimg.com", "myqcloud.com", "tencent-cloud.net",
    "weibo.com", "sina.com", "zhihu.com", "zhimg.com", "douban.com", "xiaohongshu.com",
    "xhscdn.com", "kuaishou.com", "yximgs.com",
    // shopping and payment
    "taobao.com", "tmall.com", "alipay.com", "alipayobjects.com", "alibaba.com", "alicdn.com",
    "1688.com", "goofish.com", "jd.com", "360buyimg.com", "jdpay.com", "pinduoduo.com",
    "yangkeduo.com", "pddpic.com", "meituan.com", "meituan.net", "dianping.com", "ele.me",
    "vip.com", "suning.com", "tenpay.com",
    // maps and search
    "amap.com", "autonavi.com", "baidu.com", "bdstatic.com", "bdimg.com", "baidupcs.com",
    "sogou.com", "so.com", "360.com", "360safe.com",
    // video and music
    "bilibili.com", "hdslb.com", "bilivideo.com", "douyin.com", "douyinpic.com", "douyincdn.com",
    "bytedance.com", "toutiao.com", "ixigua.com", "iqiyi.com", "qiyipic.com", "youku.com",
    "ykimg.com", "mgtv.com", "huya.com", "douyu.com", "le.com", "kugou.com", "ximalaya.com",
    // news
    "cctv.com", "xinhuanet.com", "163.com", "126.com", "126.net", "netease.com", "sohu.com",
    "ifeng.com", "huanqiu.com", "36kr.com", "csdn.net",
    // cloud, phone makers and work tools
    "aliyun.com", "aliyuncs.com", "qcloud.com", "huaweicloud.com", "huawei.com", "hicloud.com",
    "vmall.com", "xiaomi.com", "mi.com", "miui.com", "oppo.com", "heytap.com", "vivo.com",
    "hihonor.com", "volces.com", "baidubce.com", "ksyun.com", "dingtalk.com", "yuque.com",
    "ctrip.com", "qunar.com", "fliggy.com",
    // the five major banks and the national card network
    "icbc.com.cn", "ccb.com", "abchina.com", "boc.cn", "bankcomm.com", "unionpay.com", "95516.com",
};

// These match anywhere inside a name, so they reach hosts the suffix table lacks ("weixin" has no
// entry there), but also unrelated names that happen to contain the word. Keep additions long and
// distinctive.
constexpr std::array<std::string_view, 22> kDirectKeywords = {
    "baidu",   "taobao",    "alipay",  "alicdn",  "aliyun",   "tmall",  "tencent", "wechat",
    "weixin",  "bilibili",  "douyin",  "bytedance", "toutiao", "360buy", "meituan", "pinduoduo",
    "netease", "weibo",     "xiaomi",  "huawei",  "iqiyi",    "youku",
};

// Spellings that differ only in case, such as "douyin.exe" and "Douyin.exe", are separate strings
// here, so an exact comparison finds either. The escaped entry is 淘宝.exe; its bytes follow the
// compiler's execution character set, not the encoding of the source.
constexpr std::array<std::string_view, 35> kDirectProcesses = {
    "WeChat.exe",        "Weixin.exe",      "WeChatAppEx.exe",      "WeChatPlayer.exe", "WXWork.exe",
    "WXWorkWeb.exe",     "QQ.exe",          "QQProtect.exe",        "QQGuild.exe",      "TIM.exe",
    "TXPlatform.exe",    "Alipay.exe",      "AliPay.exe",           "AliWorkbench.exe", "DingTalk.exe",
    "DingTalkLauncher.exe", "TaobaoApp.exe", "AliApp.exe",          "\u6dd8\u5b9d.exe", "Xianyu.exe",
    "douyin.exe",        "Douyin.exe",      "Toutiao.exe",          "Feishu.exe",       "Lark.exe",
    "cloudmusic.exe",    "JDApplication.exe", "meituan.exe",        "pinduoduo.exe",    "BaiduNetdisk.exe",
    "BaiduYunGuanjia.exe", "SogouExplorer.exe", "360se.exe",        "360ChromeX.exe",   "Quark.exe",
};

} // namespace

// The views point at constant arrays of string literals, so they stay valid for the whole run and
// callers need not copy them.
std::span<const std::string_view> proxiedDomainSuffixes() { return kProxiedSuffixes; }
std::span<const std::string_view> directDomainSuffixes() { return kDirectSuffixes; }
std::span<const std::string_view> directDomainKeywords() { return kDirectKeywords; }
std::span<const std::string_view> directProcessNames() { return kDirectProcesses; }

} // namespace zarn::split_routing

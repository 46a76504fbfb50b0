// The headless browser: its command line and its user as tables, without a browser; then real
// renders of pages on 127.0.0.1 whose link only a script adds, alone and in a whole Prüfe, and
// renders that never end. Those are skipped, saying so, where no browser is installed.
#include "retrieval/CrossCheck.h"
#include "retrieval/Parsing.h"
#include "retrieval/render/PageRenderer.h"
#include "tests/storage/StorageTestSupport.h"
#include "tests/support/LoopbackServer.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using retrieval::Account;
using retrieval::RenderEnd;
using storage_test::Lines;
using testsupport::LoopbackServer;
using testsupport::Request;
using testsupport::Response;

namespace {

bool Has(const Lines& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

Response Html(std::string body) {
    Response r = Response::Text(std::move(body));
    r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    return r;
}

// The link comes in two steps, the second after a timer, as pages that load their content late do.
const std::string kScriptedPage =
    "<!doctype html><html><body><p>Partner</p><script>"
    "setTimeout(function () { var a = document.createElement('a'); a.href = 'http://shop.example/';"
    "a.textContent = 'Shop'; document.body.appendChild(a); }, 300);</script></body></html>";

// The processes of running browsers (their user-data folders are ours), with their user ids.
std::vector<unsigned> BrowserProcessUids() {
    std::vector<unsigned> uids;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string pid = entry.path().filename();
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
        const std::string args((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
        if (args.find("--user-data-dir=/tmp/quandrel-browser-") == std::string::npos)
            continue;
        struct stat st {};
        if (::stat(entry.path().c_str(), &st) == 0)
            uids.push_back(st.st_uid);
    }
    return uids;
}

std::size_t ProfileFolders() {
    std::size_t n = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/tmp"))
        n += entry.path().filename().string().starts_with("quandrel-browser-") ? 1 : 0;
    return n;
}

class HeadlessBrowser : public ::testing::Test {
protected:
    void SetUp() override {
        browser_ = retrieval::FindHeadlessBrowser();
        if (!browser_)
            GTEST_SKIP()
                << "no headless browser installed (chromium-headless-shell or chromium; scripts/deps.sh "
                   "installs one): nothing rendered";
        folders_ = ProfileFolders();
    }
    void TearDown() override {
        if (!browser_)
            return;
        EXPECT_EQ(BrowserProcessUids().size(), 0u) << "a browser process outlived its render";
        EXPECT_EQ(ProfileFolders(), folders_) << "a profile folder was left in /tmp";
    }

    std::unique_ptr<retrieval::PageRenderer> browser_;
    std::size_t folders_ = 0;
    LoopbackServer pages_;
};

} // namespace

TEST(BrowserProxy, TheSameProxiesAsLibcurl) {
    using Env = std::map<std::string, std::string>;
    const std::string loop = "<-loopback>";
    const struct {
        const char* name;
        Env env;
        Lines args;
        std::string refused = {};
    } cases[] = {
        {"none", {}, {"--no-proxy-server"}},
        {"HTTP_PROXY in capitals is ignored, empty values count as unset",
         {{"HTTP_PROXY", "http://p.example:1"}, {"https_proxy", ""}},
         {"--no-proxy-server"}},
        {"http_proxy alone, its port kept",
         {{"http_proxy", "http://proxy.example:3128"}},
         {"--proxy-server=http=http://proxy.example:3128", "--proxy-bypass-list=" + loop}},
        {"lower case before capitals; without a scheme http, without a port curl's 1080",
         {{"HTTPS_PROXY", "http://a.example:1"}, {"https_proxy", "b.example"}},
         {"--proxy-server=https=http://b.example:1080", "--proxy-bypass-list=" + loop}},
        {"all_proxy for both schemes, socks5h as socks5",
         {{"ALL_PROXY", "socks5h://s.example:1080/"}},
         {"--proxy-server=http=socks5://s.example:1080;https=socks5://s.example:1080",
          "--proxy-bypass-list=" + loop}},
        {"http_proxy before all_proxy; socks4a as socks4; an https proxy on 443",
         {{"http_proxy", "socks4a://[::1]:9050"}, {"all_proxy", "HTTPS://t.example"}},
         {"--proxy-server=http=socks4://[::1]:9050;https=https://t.example:443",
          "--proxy-bypass-list=" + loop}},
        {"no_proxy: a name with its subdomains, addresses as they are, nothing that adds a rule",
         {{"http_proxy", "p.example:8080"},
          {"no_proxy", " .intern.example, localhost,10.0.0.0/8, 192.168.1.7 ,[::1],a;b,,x y"}},
         {"--proxy-server=http=http://p.example:8080", "--proxy-bypass-list=intern.example;*.intern.example;"
                                                       "localhost;*.localhost;10.0.0.0/8;192.168.1.7;[::1];" +
                                                           loop}},
        {"NO_PROXY where no_proxy is unset",
         {{"http_proxy", "p.example:8080"}, {"NO_PROXY", "x.example"}},
         {"--proxy-server=http=http://p.example:8080", "--proxy-bypass-list=x.example;*.x.example;" + loop}},
        {"no_proxy * turns the proxy off",
         {{"all_proxy", "p.example:1"}, {"no_proxy", " * "}},
         {"--no-proxy-server"}},
        {"user and password",
         {{"https_proxy", "http://max:geheim@p.example:3128"}},
         {},
         "der Browser kann keinen Proxy mit Benutzername und Passwort nutzen"},
        {"a kind of proxy the browser does not know",
         {{"http_proxy", "ftp://p.example"}},
         {},
         "der Browser kann den Proxy aus http_proxy, https_proxy oder all_proxy nicht nutzen"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const retrieval::ProxySettings proxy = retrieval::ProxyFromEnvironment([&c](const char* name) {
            const auto it = c.env.find(name);
            return it == c.env.end() ? nullptr : it->second.c_str();
        });
        const retrieval::ProxyArguments args = retrieval::BrowserProxyArguments(proxy);
        EXPECT_EQ(args.arguments, c.args);
        EXPECT_EQ(args.refused, c.refused);
    }
}

TEST(BrowserArguments, ClosedNetworkOwnProfileAndOnlyWebAddresses) {
    retrieval::BrowserLaunch launch{"/tmp/profil", "https://seite.example/a?b=c", {}, 15s, true, "Agent 1"};
    Lines args = retrieval::BrowserArguments(launch).arguments;
    for (const char* flag :
         {"--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
          "--disable-component-update", "--disable-sync", "--user-data-dir=/tmp/profil", "--no-proxy-server",
          "--user-agent=Agent 1", "--dump-dom"})
        EXPECT_TRUE(Has(args, flag)) << flag;
    EXPECT_FALSE(Has(args, "--no-sandbox"));
    ASSERT_FALSE(args.empty());
    EXPECT_EQ(args.back(), launch.url) << "the address last, after every switch";
    const auto own = std::find_if(args.begin(), args.end(),
                                  [](const std::string& a) { return a.starts_with("--timeout="); });
    ASSERT_NE(own, args.end());
    const int ownLimit = std::stoi(own->substr(10));
    EXPECT_GE(ownLimit, 1000);
    EXPECT_LE(ownLimit, 13'000) << "the browser's own limit leaves time to hand over the document";

    launch.ownSandbox = false;
    EXPECT_TRUE(Has(retrieval::BrowserArguments(launch).arguments, "--no-sandbox"));
    for (const char* url : {"file:///etc/passwd", "--user-data-dir=/", "javascript:alert(1)",
                            "data:text/html,x", "http://a.example/\nb", ""}) {
        launch.url = url;
        const retrieval::ProxyArguments refused = retrieval::BrowserArguments(launch);
        EXPECT_TRUE(refused.arguments.empty()) << url;
        EXPECT_EQ(refused.refused, "der Browser öffnet nur http- und https-Adressen") << url;
    }
}

TEST(BrowserUser, NeverRoot) {
    const Account nobody{"nobody", 65534, 65534};
    const struct {
        const char* name;
        std::uint32_t uid;
        std::optional<Account> unprivileged;
        std::optional<std::uint32_t> switchTo;
        bool refused;
    } cases[] = {
        {"a user runs it as himself", 1000, nobody, std::nullopt, false},
        {"a user without nobody", 1000, std::nullopt, std::nullopt, false},
        {"root hands it to nobody", 0, nobody, 65534u, false},
        {"root without nobody", 0, std::nullopt, std::nullopt, true},
        {"a nobody with uid 0", 0, Account{"nobody", 0, 65534}, std::nullopt, true},
        {"a nobody in group 0", 0, Account{"nobody", 65534, 0}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const retrieval::BrowserUser user = retrieval::ChooseBrowserUser(c.uid, c.unprivileged);
        EXPECT_EQ(user.switchTo ? std::optional(user.switchTo->uid) : std::nullopt, c.switchTo);
        EXPECT_EQ(!user.refused.empty(), c.refused);
        if (user.switchTo) {
            EXPECT_EQ(user.switchTo->gid, 65534u);
        }
    }
}

// chromium-headless-shell anywhere on PATH before chromium; only absolute folders, only executables.
TEST(BrowserUser, FindBrowserPrefersTheHeadlessShell) {
    storage_test::TempFolder root;
    const auto make = [&root](const std::string& folder, const char* name, mode_t mode) {
        std::filesystem::create_directories(root / folder);
        const std::string path = root / (folder + "/" + name);
        std::ofstream(path) << "#!/bin/sh\n";
        ::chmod(path.c_str(), mode);
    };
    make("a", "chromium", 0755);
    make("b", "chromium-headless-shell", 0644);
    make("c", "chromium-headless-shell", 0755);
    const std::string path = "relative:" + (root / "a") + ":" + (root / "b") + ":" + (root / "c");
    EXPECT_EQ(retrieval::FindBrowser(path.c_str()), root / "c/chromium-headless-shell");
}

TEST_F(HeadlessBrowser, ShowsTheLinkAScriptAdds) {
    pages_.handle("/seite", [](const Request&) { return Html(kScriptedPage); });
    const struct {
        const char* name;
        std::string url;
        retrieval::ProxySettings proxy;
    } cases[] = {
        {"straight to the page", pages_.baseUrl() + "/seite", {}},
        // The host exists nowhere: only the proxy can answer for it.
        {"through the proxy of http_proxy", "http://seite.invalid/seite", {pages_.baseUrl(), "", "", ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const retrieval::Rendered page =
            browser_->render({c.url, c.proxy, retrieval::kRenderLimit, "Quandrel Halmfang 0.1b"}, nullptr);
        ASSERT_EQ(page.end, RenderEnd::Complete) << page.reason;
        EXPECT_NE(page.dom.find("<a href=\"http://shop.example/\">Shop</a>"), std::string::npos) << page.dom;
    }
    const std::vector<Request> seen = pages_.requests();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen.back().target, "http://seite.invalid/seite") << "asked the proxy";
    // Nothing but the page: no update, report or lookup of the browser's own went through the proxy.
    for (const Request& r : seen) {
        EXPECT_TRUE(r.target == "/seite" || r.target == "http://seite.invalid/seite") << r.requestLine;
        EXPECT_EQ(r.headers.at("user-agent"), "Quandrel Halmfang 0.1b");
    }
}

// A page whose script never ends is ended at its time limit, a stopped run ends the render at
// once; either way with every process of the browser. None of them ever runs as root.
TEST_F(HeadlessBrowser, ARenderThatDoesNotEndIsEnded) {
    pages_.handle("/endlos", [](const Request&) { return Html("<script>for (;;) {}</script>"); });
    const struct {
        const char* name;
        std::chrono::milliseconds limit;
        std::optional<std::chrono::milliseconds> stopAfter;
        RenderEnd end;
        std::chrono::milliseconds atMost;
    } cases[] = {
        {"its time limit", 5s, std::nullopt, RenderEnd::TimedOut, 7s},
        {"the run stops", 60s, 2s, RenderEnd::Stopped, 4s},
    };
    browser_->describe(); // the first start finds out about the sandbox; it is not timed here
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::atomic<bool> stop{false};
        std::atomic<bool> done{false};
        retrieval::Rendered page;
        const auto start = std::chrono::steady_clock::now();
        std::thread render([&] {
            page = browser_->render({pages_.baseUrl() + "/endlos", {}, c.limit}, &stop);
            done = true;
        });
        std::vector<unsigned> uids;
        while (!done) {
            if (c.stopAfter && std::chrono::steady_clock::now() - start >= *c.stopAfter)
                stop = true;
            for (const unsigned uid : BrowserProcessUids())
                uids.push_back(uid);
            std::this_thread::sleep_for(50ms);
        }
        render.join();
        const auto took = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(page.end, c.end);
        EXPECT_TRUE(page.dom.empty());
        EXPECT_LE(took, c.atMost);
        EXPECT_GE(took, c.stopAfter.value_or(c.limit) - 100ms);
        ASSERT_FALSE(uids.empty()) << "the browser was never seen running";
        if (::geteuid() == 0) {
            for (const unsigned uid : uids)
                EXPECT_NE(uid, 0u) << "a browser process ran as root";
        }
        EXPECT_TRUE(BrowserProcessUids().empty());
    }
}

// A whole Prüfe of a page whose link only a script sets: the row is "gefunden", and says how.
TEST_F(HeadlessBrowser, WholePruefeTakesTheLinkAScriptSets) {
    pages_.handle("/seite", [](const Request&) { return Html(kScriptedPage); });
    storage_test::Harness h;
    h.fields.domain = "shop.example";
    h.table.ResetWithHeaders(retrieval::Headers(retrieval::Service::Seokicks));
    h.table.AppendRecord({pages_.baseUrl() + "/seite", "Shop", "http://shop.example/", "follow"});
    retrieval::CrossCheckSetup setup{retrieval::MakeCurlPageFetcher()};
    setup.renderer = browser_.get();
    retrieval::RunCrossCheck(h.window, setup);
    const std::int32_t status = h.table.ColCount() - 1;
    EXPECT_EQ(h.table.GetCell(status, 2), "gefunden");
    EXPECT_EQ(storage_test::ColumnNotes(h.table, status).at(2),
              "Link vorhanden (follow) – Ankertext „Shop“\nLink per JavaScript gesetzt");
}

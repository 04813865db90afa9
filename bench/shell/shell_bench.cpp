// Start-up and memory of the real program under Xvfb against the floor: the smallest
// WebKitGTK window showing one small page from a custom scheme (floor.cpp), started and
// measured the same way. Start to first render is the time from the process start to
// the page's title text drawn at the window's top left; memory is the proportional set
// size of the program with its web processes, once idle after the start and, for the
// launcher, after its page has visited every screen once (the test build, driven through
// WebDriver; the floor's one page counts as visited). Each round runs both; the ratios
// and the differences of the medians are printed.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "desktop.hpp"
#include "webdriver.hpp"
#include "median.hpp"

namespace {

using kv::bench::median;

using namespace kv::test;
using Clock = std::chrono::steady_clock;

// True once the strip at the top left holds light text pixels (the page's title bar),
// not only the web view's dark background.
bool title_drawn(const std::string& window) {
    GdkDisplay* display = gdk_display_get_default();
    GdkWindow* foreign = gdk_x11_window_foreign_new_for_display(display, std::stoul(window));
    if (foreign == nullptr) return false;
    GdkPixbuf* strip = gdk_pixbuf_get_from_window(foreign, 0, 0, 300, 24);
    g_object_unref(foreign);
    if (strip == nullptr) return false;
    int light = 0;
    int dark = 0;
    int channels = gdk_pixbuf_get_n_channels(strip);
    int stride = gdk_pixbuf_get_rowstride(strip);
    const guchar* pixels = gdk_pixbuf_read_pixels(strip);
    for (int y = 0; y < gdk_pixbuf_get_height(strip); ++y) {
        for (int x = 0; x < gdk_pixbuf_get_width(strip); ++x) {
            const guchar* p = pixels + y * stride + x * channels;
            if (p[0] + p[1] + p[2] > 450) ++light;
            if (p[0] + p[1] + p[2] < 100) ++dark;
        }
    }
    g_object_unref(strip);
    // An unpainted window can be all white: the page's bar is dark with light text.
    return light > 30 && dark > 300 * 24 / 2;
}

// Proportional set size: pages shared between the program and its web processes
// (the WebKit library itself) count once in the sum, not once per process.
long pss_kib(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with("Pss:")) return std::stol(line.substr(4));
    }
    return 0;
}

int parent_of(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(stat.substr(close + 2));
    std::string state;
    int parent = 0;
    rest >> state >> parent;
    return parent;
}

// The process and every descendant (WebKit's web and network processes).
std::set<int> process_tree(int root) {
    std::set<int> tree{root};
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::string name = entry.path().filename();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            int pid = std::stoi(name);
            if (!tree.contains(pid) && tree.contains(parent_of(pid))) {
                tree.insert(pid);
                grew = true;
            }
        }
    }
    return tree;
}

long tree_pss_kib(int root) {
    long total = 0;
    for (int pid : process_tree(root)) total += pss_kib(pid);
    return total;
}

// The launcher that the WebDriver started, among this benchmark's own descendants.
int testable_pid() {
    for (int pid : process_tree(getpid())) {
        std::error_code ec;
        auto exe = std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", ec);
        if (!ec && exe.filename() == "kelvarion-testable") return pid;
    }
    return 0;
}

struct Round {
    double first_render_ms = 0;
    long idle_kib = 0;
};

template <class Drawn>
Round measure(const Desktop& desktop, const std::vector<std::string>& argv, const std::string& title, Drawn drawn) {
    auto start = Clock::now();
    Child child(argv, desktop.logs());
    std::string window;
    wait_until([&] {
        window = run_command({"xdotool", "search", "--onlyvisible", "--name", title}).out;
        return !window.empty() && drawn(window.substr(0, window.find('\n')));
    }, std::chrono::seconds(30));
    Round round;
    round.first_render_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::seconds(3));
    round.idle_kib = tree_pss_kib(child.pid());
    child.kill_now();
    wait_until([&] { return run_command({"xdotool", "search", "--onlyvisible", "--name", title}).out.empty(); });
    return round;
}

// Clicks through the twelve screens and one client's detail, a frame apart, and returns
// the number of screens reached.
constexpr char kVisitEveryScreen[] = R"js(
    const done = arguments[0];
    const frame = () => new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 100)));
    (async () => {
        let seen = 0;
        for (const button of document.querySelectorAll('.side-nav button, .bar .bell')) {
            button.click();
            await frame();
            seen += document.querySelector('.main') ? 1 : 0;
        }
        document.querySelector('.side-nav button:nth-child(2)').click();
        await frame();
        document.querySelector('.client-card .cover').click();
        await frame();
        done(seen + (document.querySelector('.detail') ? 1 : 0));
    })().catch((e) => done(String(e)));
)js";

long visited_kib(const Desktop& desktop) {
    WebDriver driver(desktop);
    if (!driver.ready()) {
        std::fprintf(stderr, "no WebDriver session: %s\n", driver.error().c_str());
        return 0;
    }
    auto seen = driver.run_async(kVisitEveryScreen);
    if (!seen || *seen != 13) std::fprintf(stderr, "visiting the screens: %s\n", seen ? seen->dump().c_str() : driver.error().c_str());
    std::this_thread::sleep_for(std::chrono::seconds(3));
    // Without it, pid 0 would make the tree every process of the machine.
    int pid = testable_pid();
    if (pid == 0) {
        std::fprintf(stderr, "visiting the screens: no kelvarion-testable among our processes\n");
        return 0;
    }
    return tree_pss_kib(pid);
}

}  // namespace

// shell_bench [ROUNDS] [start]: "start" leaves out the visit of every screen.
int main(int argc, char** argv) {
    Desktop desktop;
    TempHome home;
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    const int kRounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const bool visit = !(argc > 2 && std::string_view(argv[2]) == "start");
    std::vector<double> ours_ms, floor_ms, ours_idle, floor_idle, ours_visited, start_ratio, memory_over;
    for (int i = 0; i < kRounds; ++i) {
        Round a = measure(desktop, {program_path()}, "^Kelvarion Launcher$", title_drawn);
        Round b = measure(desktop, {program_path("bench/shell/shell_floor")}, "^kv-floor$", title_drawn);
        double visited = visit ? visited_kib(desktop) / 1024.0 : 0;
        std::printf("round %d: start to first render kelvarion %.0f ms, floor %.0f ms, ratio %.2f; idle kelvarion %.1f MiB, "
                    "floor %.1f MiB, ratio %.2f", i + 1, a.first_render_ms, b.first_render_ms,
                    a.first_render_ms / b.first_render_ms, a.idle_kib / 1024.0, b.idle_kib / 1024.0,
                    double(a.idle_kib) / double(b.idle_kib));
        if (visit) {
            std::printf("; after every screen kelvarion %.1f MiB, %+.1f MiB against the floor, ratio %.2f", visited,
                        visited - b.idle_kib / 1024.0, visited / (b.idle_kib / 1024.0));
        }
        std::printf("\n");
        ours_ms.push_back(a.first_render_ms);
        floor_ms.push_back(b.first_render_ms);
        start_ratio.push_back(a.first_render_ms / b.first_render_ms);
        ours_idle.push_back(a.idle_kib / 1024.0);
        floor_idle.push_back(b.idle_kib / 1024.0);
        ours_visited.push_back(visited);
        memory_over.push_back(visited - b.idle_kib / 1024.0);
    }
    std::printf("median start to first render: kelvarion %.0f ms, floor %.0f ms, ratio %.2f (at most 1.5 wanted; median of the round ratios %.2f)\n",
                median(ours_ms), median(floor_ms), median(ours_ms) / median(floor_ms), median(start_ratio));
    std::printf("median idle memory, proportional set size with web processes: kelvarion %.1f MiB, floor %.1f MiB, "
                "ratio %.2f\n", median(ours_idle), median(floor_idle), median(ours_idle) / median(floor_idle));
    if (visit) {
        std::printf("median memory after every screen: kelvarion %.1f MiB, %+.1f MiB against the floor (at most +120 wanted), ratio %.2f (median of the "
                    "round differences %+.1f MiB)\n", median(ours_visited), median(ours_visited) - median(floor_idle),
                    median(ours_visited) / median(floor_idle), median(memory_over));
    }
    return 0;
}

// Start-up and idle memory of the real program under Xvfb: time from the process
// start to the page's first render (the title bar's text drawn), and the memory of
// the program with its web processes once idle (proportional set size). xmessage, a plain X
// program, runs the same way as the reference; the ratios are printed.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include "desktop.hpp"

namespace {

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
long tree_pss_kib(int root) {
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
    long total = 0;
    for (int pid : tree) total += pss_kib(pid);
    return total;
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

}  // namespace

int main() {
    Desktop desktop;
    TempHome home;
    if (!gtk_init_check(nullptr, nullptr)) return 1;
    constexpr int kRounds = 5;
    Round ours, theirs;
    for (int i = 0; i < kRounds; ++i) {
        Round a = measure(desktop, {program_path()}, "^Kelvarion Launcher$", title_drawn);
        Round b = measure(desktop, {"xmessage", "-title", "kv-reference", "Kelvarion"}, "^kv-reference$",
                          [](const std::string&) { return true; });
        std::printf("round %d: kelvarion %.0f ms, %ld KiB; xmessage %.0f ms, %ld KiB\n", i + 1, a.first_render_ms,
                    a.idle_kib, b.first_render_ms, b.idle_kib);
        ours.first_render_ms += a.first_render_ms / kRounds;
        ours.idle_kib += a.idle_kib / kRounds;
        theirs.first_render_ms += b.first_render_ms / kRounds;
        theirs.idle_kib += b.idle_kib / kRounds;
    }
    std::printf("start to first render: kelvarion %.0f ms, xmessage %.0f ms, ratio %.1f\n", ours.first_render_ms,
                theirs.first_render_ms, ours.first_render_ms / theirs.first_render_ms);
    std::printf("idle memory, proportional set size with web processes: kelvarion %.1f MiB, xmessage %.1f MiB, ratio %.1f\n",
                ours.idle_kib / 1024.0, theirs.idle_kib / 1024.0, double(ours.idle_kib) / double(theirs.idle_kib));
    return 0;
}

// The core module "webview": "backdrop" answers a picture of the page as it is
// painted now, blurred and tinted, as a data: URL (see backdrop.hpp).
// Painted on the CPU, the view holds the page as last painted and the picture
// is a copy of those pixels; otherwise the web process paints a snapshot.
// Arguments: sigma (the blur's standard deviation in CSS pixels), tint
// ("#rrggbb") and alpha (the tint's opacity, 0 to 1).
#include <cairo.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "shell/app.hpp"
#include "shell/backdrop.hpp"
#include "shell/plugins.hpp"
#include "shell/workers.hpp"

namespace shell {

namespace {

Tint parse_tint(const PluginCall& call) {
  Tint t;
  const auto colour = arg_string(call, "tint");
  unsigned r = 0, g = 0, b = 0;
  if (colour.size() != 7 || std::sscanf(colour.c_str(), "#%2x%2x%2x", &r, &g, &b) != 3) {
    throw PluginArgError(fmt::format("invalid tint {}: expected #rrggbb", colour));
  }
  t.r = static_cast<std::uint8_t>(r);
  t.g = static_cast<std::uint8_t>(g);
  t.b = static_cast<std::uint8_t>(b);
  const auto alpha = call.args.find("alpha");
  if (alpha == call.args.end() || !alpha->is_number())
    throw PluginArgError("alpha: expected a number");
  t.alpha = alpha->get<double>();
  return t;
}

double parse_sigma(const PluginCall& call) {
  const auto sigma = call.args.find("sigma");
  if (sigma == call.args.end() || !sigma->is_number() || sigma->get<double>() < 0 ||
      sigma->get<double>() > 100) {
    throw PluginArgError("sigma: expected a number from 0 to 100");
  }
  return sigma->get<double>();
}

class WebviewModule final : public Plugin {
 public:
  std::string name() const override { return "webview"; }
  bool handle(App& app, PluginCall& call) override {
    if (call.command != "backdrop") return false;
    if (!app.view()) {
      call.responder.send(lib::Reply::error("The web view does not exist"));
      return true;
    }
    auto job =
        std::make_unique<Job>(Job{this, call.responder, parse_sigma(call), parse_tint(call)});
    // A snapshot has the web process paint the whole page once more, while a
    // scan's first moments want the CPU; the view's own pixels are the same.
    if (app.paints_on_cpu()) {
      if (cairo_surface_t* drawn = draw_view(GTK_WIDGET(app.view()))) {
        blur_later(std::move(job), drawn);
        return true;
      }
    }
    webkit_web_view_get_snapshot(app.view(), WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                 WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, &WebviewModule::on_snapshot,
                                 job.release());
    return true;
  }

 private:
  struct Job {
    WebviewModule* module;
    lib::Responder responder;
    double sigma;
    Tint tint;
  };

  // The view drawn as it is on screen, or null when it has nothing painted.
  static cairo_surface_t* draw_view(GtkWidget* view) {
    const int width = gtk_widget_get_allocated_width(view);
    const int height = gtk_widget_get_allocated_height(view);
    const int scale = gtk_widget_get_scale_factor(view);
    if (!gtk_widget_get_realized(view) || width <= 0 || height <= 0) return nullptr;
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * scale, height * scale);
    cairo_surface_set_device_scale(surface, scale, scale);
    cairo_t* cr = cairo_create(surface);
    gtk_widget_draw(view, cr);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    // The page is opaque: a first row without an opaque pixel was never drawn.
    const auto* row = cairo_image_surface_get_data(surface);
    bool painted = false;
    for (int x = 0; row && x < width * scale && !painted; ++x) {
      std::uint32_t word;
      std::memcpy(&word, row + 4 * static_cast<std::ptrdiff_t>(x), 4);
      painted = (word >> 24) == 0xff;
    }
    if (!painted) {
      cairo_surface_destroy(surface);
      return nullptr;
    }
    return surface;
  }

  static void on_snapshot(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Job> job(static_cast<Job*>(data));
    GError* err = nullptr;
    cairo_surface_t* surface =
        webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &err);
    if (!surface) {
      job->responder.send(lib::Reply::error(
          fmt::format("The page could not be pictured: {}", err ? err->message : "no picture")));
      if (err) g_error_free(err);
      return;
    }
    blur_later(std::move(job), surface);
  }

  // On the main thread: copies the pixels out (taking the surface), and blurs
  // and encodes them on a thread of their own (tens of milliseconds the window
  // need not wait).
  static void blur_later(std::unique_ptr<Job> job, cairo_surface_t* surface) {
    cairo_surface_flush(surface);
    const int width = cairo_image_surface_get_width(surface);
    const int height = cairo_image_surface_get_height(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    double scale = 1, scale_y = 1;
    cairo_surface_get_device_scale(surface, &scale, &scale_y);
    const unsigned char* data_ptr = cairo_image_surface_get_data(surface);
    std::vector<std::uint8_t> pixels;
    if (data_ptr && cairo_image_surface_get_format(surface) == CAIRO_FORMAT_ARGB32) {
      pixels.assign(data_ptr, data_ptr + static_cast<std::size_t>(stride) * height);
    }
    cairo_surface_destroy(surface);
    if (pixels.empty()) {
      job->responder.send(lib::Reply::error("The page could not be pictured: no pixels"));
      return;
    }
    job->sigma *= scale;
    job->module->workers_.start([job = std::shared_ptr<Job>(std::move(job)),
                                 pixels = std::move(pixels), width, height, stride] {
      const auto rgb = blur_and_tint(pixels.data(), width, height, stride, job->sigma, job->tint);
      auto url = jpeg_data_url(rgb, width, height);
      job->responder.send(url.empty() ? lib::Reply::error("The page's picture could not be encoded")
                                      : lib::Reply::value(nlohmann::ordered_json(std::move(url))));
    });
  }

  Workers workers_;
};

}  // namespace

std::unique_ptr<Plugin> webview_module() {
  return std::make_unique<WebviewModule>();
}

}  // namespace shell

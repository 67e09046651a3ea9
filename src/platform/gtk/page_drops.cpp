#include "platform/gtk/page_drops.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "lib/dropped_text.h"
#include "lib/text_utf8.h"

namespace brivel {
namespace {

constexpr const char* kStateKey = "brivel-page-drops";

// Text targets in the order we prefer them; GTK converts each to UTF-8.
constexpr const char* kTextTargets[] = {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", "STRING"};

// One drop whose data is still on its way from the drag source.
struct PendingDrop {
  GdkDragContext* context = nullptr;  // owned reference
  guint32 time = 0;
  std::vector<GdkAtom> awaited;
  std::string uri_list;
  std::string plain;
};

// Lives as long as the view (its object data).
struct PageDrops {
  std::function<void(const Json&)> deliver;
  GCancellable* cancellable = g_cancellable_new();  // cancelled when the view is destroyed
  std::optional<PendingDrop> pending;
  // Drops made so far; each outcome carries its drop's number, so the page can keep the order the
  // user dropped in although a file's outcome comes only once the file is read.
  uint64_t drops = 0;

  ~PageDrops() {
    forget_pending();
    g_object_unref(cancellable);
  }
  void forget_pending() {
    if (pending && pending->context != nullptr) g_object_unref(pending->context);
    pending.reset();
  }
};

// A dropped file read off the main thread.
struct ReadJob {
  std::string path;
  std::string label;
  uint64_t drop = 0;
  bool ok = false;
  std::string text;
};

Json text_outcome(std::string text, const std::string& label, uint64_t drop) {
  return Json{{"kind", "text"}, {"text", std::move(text)}, {"label", label}, {"drop", drop}};
}

std::string media_type_of(const std::string& path) {
  gchar* type = g_content_type_guess(path.c_str(), nullptr, 0, nullptr);
  gchar* mime = type != nullptr ? g_content_type_get_mime_type(type) : nullptr;
  std::string result = mime != nullptr ? mime : "";
  g_free(mime);
  g_free(type);
  return result;
}

bool offers(GdkDragContext* context, GdkAtom target) {
  for (GList* t = gdk_drag_context_list_targets(context); t != nullptr; t = t->next) {
    if (GDK_POINTER_TO_ATOM(t->data) == target) return true;
  }
  return false;
}

void on_file_read(GObject* source, GAsyncResult* result, gpointer) {
  GTask* task = G_TASK(result);
  if (g_cancellable_is_cancelled(g_task_get_cancellable(task))) return;
  auto* state = static_cast<PageDrops*>(g_object_get_data(source, kStateKey));
  const auto* job = static_cast<ReadJob*>(g_task_get_task_data(task));
  if (state == nullptr) return;
  state->deliver(job->ok ? text_outcome(job->text, job->label, job->drop)
                         : Json{{"kind", "unreadable"}, {"label", job->label}, {"drop", job->drop}});
}

void read_in_thread(GTask* task, gpointer, gpointer task_data, GCancellable*) {
  auto* job = static_cast<ReadJob*>(task_data);
  if (auto bytes = read_dropped_file(job->path)) {
    job->text = decode_dropped_text(*bytes);
    job->ok = true;
  }
  g_task_return_boolean(task, TRUE);
}

// Every awaited piece of data is in: act on the drop.
void complete(WebKitWebView* view, PageDrops& state) {
  PendingDrop drop = std::move(*state.pending);
  state.pending.reset();
  gtk_drag_finish(drop.context, TRUE, FALSE, drop.time);
  g_object_unref(drop.context);

  const uint64_t number = ++state.drops;
  const auto file = first_dropped_file(drop.uri_list);
  const DropPlan plan = plan_drop(file, file ? media_type_of(file->path) : std::string(), drop.plain);
  switch (plan.kind) {
    case DropPlan::Kind::Nothing:
      return;
    case DropPlan::Kind::ScoreText:
      state.deliver(text_outcome(replace_invalid_utf8(plan.text), plan.label, number));
      return;
    case DropPlan::Kind::ReadFile: {
      GTask* task = g_task_new(view, state.cancellable, on_file_read, nullptr);
      g_task_set_task_data(task, new ReadJob{plan.path, plan.label, number, false, {}}, +[](gpointer p) { delete static_cast<ReadJob*>(p); });
      g_task_run_in_thread(task, read_in_thread);
      g_object_unref(task);
      return;
    }
  }
}

std::optional<GdkAtom> offered_text(GdkDragContext* context) {
  for (const char* name : kTextTargets) {
    const GdkAtom atom = gdk_atom_intern_static_string(name);
    if (offers(context, atom)) return atom;
  }
  return std::nullopt;
}

// A drag from another program that we take ourselves: it offers a file list or text.
bool ours(GdkDragContext* context) {
  if (gtk_drag_get_source_widget(context) != nullptr) return false;  // from our own page: the web view's
  return offers(context, gdk_atom_intern_static_string("text/uri-list")) || offered_text(context).has_value();
}

// Such a drag is accepted here, not by the web view, which would ask its page process first: a page
// still loading, or busy, would have the drop refused although we can take it.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!ours(context)) return FALSE;
  // A copy, never a move: the source must not delete the file it gave us.
  const GdkDragAction offered = gdk_drag_context_get_actions(context);
  gdk_drag_status(context, (offered & GDK_ACTION_COPY) ? GDK_ACTION_COPY : gdk_drag_context_get_suggested_action(context), time);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer data) {
  auto* state = static_cast<PageDrops*>(data);
  if (!ours(context)) return FALSE;
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  const std::optional<GdkAtom> text = offered_text(context);
  const bool has_uris = offers(context, uri_list);

  state->forget_pending();
  PendingDrop drop;
  drop.context = GDK_DRAG_CONTEXT(g_object_ref(context));
  drop.time = time;
  if (has_uris) drop.awaited.push_back(uri_list);
  if (text) drop.awaited.push_back(*text);
  state->pending = std::move(drop);
  // Copied: a reply may arrive while we are still asking.
  const std::vector<GdkAtom> wanted = state->pending->awaited;
  for (GdkAtom target : wanted) gtk_drag_get_data(widget, context, target, time);
  return TRUE;
}

void on_drag_data_received(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* selection, guint,
                           guint, gpointer data) {
  auto* state = static_cast<PageDrops*>(data);
  if (!state->pending || state->pending->context != context) return;  // the web view's own request
  auto& awaited = state->pending->awaited;
  const GdkAtom target = gtk_selection_data_get_target(selection);
  auto it = std::find(awaited.begin(), awaited.end(), target);
  if (it == awaited.end()) return;
  awaited.erase(it);
  g_signal_stop_emission_by_name(widget, "drag-data-received");

  if (target == gdk_atom_intern_static_string("text/uri-list")) {
    const gint length = gtk_selection_data_get_length(selection);
    const guchar* bytes = gtk_selection_data_get_data(selection);
    if (length > 0 && bytes != nullptr) state->pending->uri_list.assign(reinterpret_cast<const char*>(bytes), length);
  } else if (guchar* text = gtk_selection_data_get_text(selection)) {
    state->pending->plain = reinterpret_cast<const char*>(text);
    g_free(text);
  }
  if (awaited.empty()) complete(WEBKIT_WEB_VIEW(widget), *state);
}

}  // namespace

void take_drops_for_page(WebKitWebView* view, std::function<void(const Json&)> deliver) {
  auto* state = new PageDrops;
  state->deliver = std::move(deliver);
  g_object_set_data_full(G_OBJECT(view), kStateKey, state, +[](gpointer p) { delete static_cast<PageDrops*>(p); });
  // Connected before the web view's own handlers run (they are its class handlers).
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), state);
  g_signal_connect(view, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) {
                     auto* s = static_cast<PageDrops*>(data);
                     g_cancellable_cancel(s->cancellable);
                     s->forget_pending();
                   }),
                   state);
}

void refuse_drops(WebKitWebView* view) { gtk_drag_dest_unset(GTK_WIDGET(view)); }

}  // namespace brivel

#pragma once

#include <glib.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fv_test {

// A window of another program's kind that the user drags from, at the display's top left corner:
// it offers either a URI list or text.
class DragSource {
public:
    DragSource(std::string uriList, std::string text)
        : m_uriList(std::move(uriList)), m_text(std::move(text)), m_window(gtk_window_new(GTK_WINDOW_TOPLEVEL))
    {
        g_object_ref_sink(m_window);
        gtk_window_move(GTK_WINDOW(m_window), 0, 0);
        gtk_window_set_default_size(GTK_WINDOW(m_window), 200, 200);
        GtkWidget* area = gtk_event_box_new();
        gtk_container_add(GTK_CONTAINER(m_window), area);
        gtk_drag_source_set(area, GDK_BUTTON1_MASK, nullptr, 0,
                            static_cast<GdkDragAction>(GDK_ACTION_COPY | GDK_ACTION_MOVE | GDK_ACTION_LINK));
        if (!m_uriList.empty())
            gtk_drag_source_add_uri_targets(area);
        else
            gtk_drag_source_add_text_targets(area);
        g_signal_connect(area, "drag-data-get", G_CALLBACK(onDataGet), this);
        g_signal_connect(area, "drag-begin", G_CALLBACK(onBegin), this);
        g_signal_connect(area, "drag-end", G_CALLBACK(onEnd), this);
        gtk_widget_show_all(m_window);
    }
    ~DragSource()
    {
        gtk_widget_destroy(m_window);
        g_object_unref(m_window);
    }
    DragSource(const DragSource&) = delete;
    DragSource& operator=(const DragSource&) = delete;

    bool mapped() const { return gtk_widget_get_mapped(m_window); }

    int begun = 0;
    int ended = 0;
    // The window under the pointer takes the drag, as the pointer's shape shows the user.
    bool accepted = false;

private:
    static void onDataGet(GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer self)
    {
        auto* source = static_cast<DragSource*>(self);
        if (!source->m_uriList.empty())
            gtk_selection_data_set(data, gtk_selection_data_get_target(data), 8,
                                   reinterpret_cast<const guchar*>(source->m_uriList.data()),
                                   static_cast<gint>(source->m_uriList.size()));
        else
            gtk_selection_data_set_text(data, source->m_text.c_str(), -1);
    }
    static void onBegin(GtkWidget*, GdkDragContext* context, gpointer self)
    {
        ++static_cast<DragSource*>(self)->begun;
        g_signal_connect(context, "action-changed", G_CALLBACK(onActionChanged), self);
    }
    static void onActionChanged(GdkDragContext*, GdkDragAction action, gpointer self)
    {
        static_cast<DragSource*>(self)->accepted = action != 0;
    }
    static void onEnd(GtkWidget*, GdkDragContext*, gpointer self) { ++static_cast<DragSource*>(self)->ended; }

    const std::string m_uriList;
    const std::string m_text;
    GtkWidget* m_window;
};

// The user's pointer, through the display's test extension: the drag goes through the desktop's
// own drag protocol from one window to the other. Its X11 half is in DesktopDrag.cpp, so that
// Xlib's macros stay out of the tests.
class Pointer {
public:
    void moveTo(int x, int y);
    void button(bool down);
    // A drag source sends a new position only when the last one was answered: the pointer keeps
    // stirring on the spot until `done`.
    bool stirUntil(const std::function<bool()>& done);
    // Presses on `source`, drags onto the middle of `target` and stirs until `arrived`; false
    // when the drag did not start or arrive in time.
    bool drag(const DragSource& source, GtkWidget* target, const std::function<bool()>& arrived);
    // Lets go of the button; false when the source did not see its drag end in time.
    bool drop(const DragSource& source);
    // Presses and releases Escape, which cancels a drag; false when the source did not see its
    // drag end in time.
    bool cancel(const DragSource& source);

private:
    int m_x = 0;
    int m_y = 0;
};

// The "text/uri-list" of `paths`, as a file manager offers them.
inline std::string uriListOf(const std::vector<std::string>& paths)
{
    std::string list;
    for (const std::string& path : paths) {
        gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
        list += std::string(uri) + "\r\n";
        g_free(uri);
    }
    return list;
}

} // namespace fv_test

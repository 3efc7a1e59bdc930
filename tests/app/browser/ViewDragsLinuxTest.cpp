#include "DesktopDrag.h"
#include "WebViewFixture.h"

#include "host/linux/CefDragDataLinux.h"

#include <Poco/File.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

using namespace fv_test;

namespace {

// Keeps what each drag over the view was said to carry, and answers as the test says.
class DragClient : public RecordingClient {
public:
    struct Enter {
        bool file;
        bool fragment;
        std::vector<std::string> paths;
    };

    bool OnDragEnter(fvcef::CefRefPtr<fvcef::CefBrowser>, fvcef::CefRefPtr<fvcef::CefDragData> data,
                     fvcef::cef_drag_operations_mask_t) override
    {
        std::vector<fvcef::CefString> names;
        data->GetFileNames(names);
        enters.push_back({data->IsFile(), data->IsFragment(), std::vector<std::string>(names.begin(), names.end())});
        if (whileAsked)
            whileAsked();
        return refuse;
    }
    void OnDragDrop(fvcef::CefRefPtr<fvcef::CefBrowser>, fvcef::CefRefPtr<fvcef::CefDragData> data) override
    {
        std::vector<fvcef::CefString> names;
        data->GetFileNames(names);
        drops.emplace_back(names.begin(), names.end());
    }

    bool refuse = false;
    std::function<void()> whileAsked;
    std::vector<Enter> enters;
    std::vector<std::vector<std::string>> drops; // the paths of each drop the client was told of
};

// The page shows in its title each kind of drag event it got (dragover once); a drop with the
// types it offers and its text. The engine keeps a file drop's paths from the page's script.
const char* const kDragPage = R"(<html><body style="margin:0; height:100vh">
<script>
const seen = [];
function dropped(data) {
    const text = data.getData('text/plain');
    return Array.from(data.types).join(',') + (text ? '=' + text : '');
}
function note(e) {
    if (e.type === 'dragover' && seen.includes('dragover')) return;
    seen.push(e.type === 'drop' ? 'drop:' + dropped(e.dataTransfer) : e.type);
    document.title = seen.join(' ');
}
for (const type of ['dragenter', 'dragover', 'dragleave', 'drop'])
    document.addEventListener(type, e => { e.preventDefault(); note(e); });
</script></body></html>)";

class ViewDragsLinuxTest : public WebViewFixture {
protected:
    void SetUp() override
    {
        WebViewFixture::SetUp();
        m_client = m_drags;
        Poco::File(m_localPages).createDirectories();
        writeFile(m_localPages + "/drag.html", kDragPage);
        ASSERT_NO_FATAL_FAILURE(open("fv-resource://local/drag.html"));
        auto* window = static_cast<GtkWindow*>(m_browser->GetHost()->GetWindowHandle());
        gtk_window_move(window, 240, 0);
        ASSERT_TRUE(runMainContextUntil(
            [&] {
                int x = 0, y = 0;
                gtk_window_get_position(window, &x, &y);
                return x == 240 && gtk_widget_get_mapped(GTK_WIDGET(view()));
            },
            kDeadline));
    }

    std::string pageSaw() const
    {
        const char* title = webkit_web_view_get_title(view());
        return title != nullptr ? title : "";
    }

    // Presses on the source, drags onto the middle of the view and waits for the client's answer.
    void dragOntoView(DragSource& source)
    {
        ASSERT_TRUE(m_pointer.drag(source, GTK_WIDGET(view()), [&] { return !m_drags->enters.empty(); }));
    }

    // The page saw the drag come in, then its drop, whose description holds `part`.
    bool pageGetsDropWith(const std::string& part)
    {
        return runMainContextUntil(
            [&] {
                const std::string saw = pageSaw();
                return saw.rfind("dragenter dragover drop:", 0) == 0 && saw.find(part) != std::string::npos;
            },
            kDeadline);
    }

    void drop(DragSource& source) { ASSERT_TRUE(m_pointer.drop(source)); }

    fvcef::CefRefPtr<DragClient> m_drags{new DragClient};
    Pointer m_pointer;
};

TEST_F(ViewDragsLinuxTest, RefusedFilesNeverReachThePage)
{
    const std::vector<std::string> files = {m_dir.file("report 1.txt"), m_dir.file("b.bin")};
    for (const std::string& file : files)
        writeFile(file, "x");
    m_drags->refuse = true;
    DragSource source(uriListOf(files), "");
    ASSERT_NO_FATAL_FAILURE(dragOntoView(source));
    ASSERT_EQ(1u, m_drags->enters.size());
    EXPECT_TRUE(m_drags->enters[0].file);
    EXPECT_FALSE(m_drags->enters[0].fragment);
    EXPECT_EQ(files, m_drags->enters[0].paths);

    ASSERT_NO_FATAL_FAILURE(drop(source));
    EXPECT_EQ(1u, m_drags->enters.size()) << "asked once per drag";
    // A script's round trip: whatever reached the page before it has been handled.
    EXPECT_EQ("\"\"", evaluate("document.title"));
}

TEST_F(ViewDragsLinuxTest, AllowedFilesReachThePageAsTheyWould)
{
    const std::vector<std::string> files = {m_dir.file("photo 1.jpg"), m_dir.file("b.bin")};
    for (const std::string& file : files)
        writeFile(file, "x");
    DragSource source(uriListOf(files), "");
    ASSERT_NO_FATAL_FAILURE(dragOntoView(source));
    ASSERT_TRUE(m_drags->enters[0].file);
    EXPECT_EQ(files, m_drags->enters[0].paths);
    ASSERT_TRUE(m_pointer.stirUntil([&] { return pageSaw() == "dragenter dragover"; })) << pageSaw();
    ASSERT_NO_FATAL_FAILURE(drop(source));
    EXPECT_TRUE(pageGetsDropWith("text/uri-list")) << pageSaw();
    EXPECT_EQ(1u, m_drags->enters.size());
    EXPECT_EQ(std::vector<std::vector<std::string>>{files}, m_drags->drops);
}

// Files dragged over the view are the user's to hand over only once they are dropped there: a
// drag that moves on and is dropped elsewhere, or is cancelled over the view, tells the client
// of no drop, and the page sees none.
TEST_F(ViewDragsLinuxTest, OnlyADropOnTheViewIsTold)
{
    const std::vector<std::string> files = {m_dir.file("a.txt")};
    writeFile(files[0], "x");
    const struct {
        const char* name;
        std::function<bool(Pointer&, DragSource&)> end;
        bool dropped;
    } cases[] = {
        {"dropped on the view", [](Pointer& pointer, DragSource& source) { return pointer.drop(source); }, true},
        {"moved on and dropped where nothing takes it",
         [this](Pointer& pointer, DragSource& source) {
             // The desktop beyond both windows, where nothing takes a drop.
             pointer.moveTo(1270, 1015);
             return pointer.stirUntil([&] { return pageSaw() == "dragenter dragover dragleave"; }) &&
                    pointer.drop(source);
         },
         false},
        {"cancelled with Escape over the view",
         [](Pointer& pointer, DragSource& source) { return pointer.cancel(source); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        evaluate("seen.length = 0; document.title = ''");
        m_drags->enters.clear();
        m_drags->drops.clear();
        DragSource source(uriListOf(files), "");
        // Whatever fails, the button does not stay down for the next case.
        const std::shared_ptr<void> release(nullptr, [this](void*) { m_pointer.button(false); });
        ASSERT_NO_FATAL_FAILURE(dragOntoView(source));
        ASSERT_TRUE(m_pointer.stirUntil([&] { return pageSaw() == "dragenter dragover"; })) << pageSaw();
        ASSERT_TRUE(c.end(m_pointer, source));
        if (c.dropped) {
            EXPECT_TRUE(pageGetsDropWith("text/uri-list")) << pageSaw();
        }
        // A script's round trip: whatever reached the page before it has been handled.
        evaluate("document.title");
        EXPECT_EQ(c.dropped ? std::vector<std::vector<std::string>>{files} : std::vector<std::vector<std::string>>{},
                  m_drags->drops);
        EXPECT_EQ(c.dropped, pageSaw().find("drop:") != std::string::npos) << pageSaw();
    }
}

TEST_F(ViewDragsLinuxTest, DraggedTextIsAFragmentTheClientMayLetThrough)
{
    DragSource source("", "some words");
    ASSERT_NO_FATAL_FAILURE(dragOntoView(source));
    EXPECT_TRUE(m_drags->enters[0].fragment);
    EXPECT_FALSE(m_drags->enters[0].file);
    ASSERT_TRUE(m_pointer.stirUntil([&] { return pageSaw() == "dragenter dragover"; })) << pageSaw();
    ASSERT_NO_FATAL_FAILURE(drop(source));
    EXPECT_TRUE(pageGetsDropWith("=some words")) << pageSaw();
}

// The client closes the browser while it is asked: the drag goes on without the view, and the
// source ends it as over any other place that takes nothing.
TEST_F(ViewDragsLinuxTest, ClosingTheBrowserMidDragEndsItQuietly)
{
    const std::vector<std::string> files = {m_dir.file("a.txt")};
    writeFile(files[0], "x");
    m_drags->whileAsked = [this] { m_browser->CloseBrowser(true); };
    DragSource source(uriListOf(files), "");
    ASSERT_NO_FATAL_FAILURE(dragOntoView(source));
    EXPECT_EQ(1, m_client->closed);
    EXPECT_EQ(nullptr, m_browser->getWebView());
    ASSERT_NO_FATAL_FAILURE(drop(source));
    EXPECT_EQ(1u, m_drags->enters.size());
}

} // namespace

// The logon task on Windows: its definition read back by an XML reader of the system (MSXML, with
// the schema's namespace) and taken by the Task Scheduler's own reader, its name, and the
// registration seam.
#include "platform/win32/logon_task.h"

#include <windows.h>

#include <msxml2.h>
#include <oleauto.h>
#include <taskschd.h>

#include <gtest/gtest.h>

#include <cwchar>
#include <string>

// msxml2.h names the interface's identifier without defining it.
extern "C" const IID IID_IXMLDOMDocument2 = {0x2933bf95, 0x7b36, 0x11d2, {0xb2, 0x0e, 0x00, 0xc0, 0x4f, 0x98, 0x3e, 0x60}};

namespace zarn::platform::win32 {
namespace {

// Owns one COM reference and releases it at the end of its scope. A copy would release the same
// reference a second time, so the helpers take the interface itself by reference instead.
template <typename T> struct Held {
    T *p = nullptr;
    ~Held()
    {
        if (p != nullptr)
            p->Release();
    }
    T *operator->() const { return p; }
    // For the calls that hand back an interface through an out parameter. The pointer is
    // overwritten without a release, so use it on an empty holder; the loops below declare their
    // holders inside the body for that reason.
    void **out() { return reinterpret_cast<void **>(&p); }
};

// Takes over a string the callee allocated: copies it by its stored length, then frees it. Null
// gives an empty string, and SysFreeString accepts null too, so the caller has nothing left to
// check or free.
std::wstring taken(BSTR text)
{
    std::wstring out = text != nullptr ? std::wstring(text, ::SysStringLen(text)) : std::wstring();
    ::SysFreeString(text);
    return out;
}

// Whether the Task Scheduler hands out the actions of the registered task `name`.
bool actionsListed(ITaskService &service, const std::wstring &name)
{
    Held<ITaskFolder> root;
    Held<IRegisteredTask> task;
    Held<ITaskDefinition> definition;
    Held<IActionCollection> actions;
    Held<IAction> action;
    BSTR path = ::SysAllocString(L"\\");
    BSTR taskName = ::SysAllocString(name.c_str());
    // Each step uses the interface the one before it fetched; && stops at the first failure, so no
    // null holder is dereferenced. The Task Scheduler's collections count from 1, hence
    // get_Item(1) for the first action.
    const bool listed =
        SUCCEEDED(service.GetFolder(path, reinterpret_cast<ITaskFolder **>(root.out()))) &&
        SUCCEEDED(root->GetTask(taskName, reinterpret_cast<IRegisteredTask **>(task.out()))) &&
        SUCCEEDED(task->get_Definition(reinterpret_cast<ITaskDefinition **>(definition.out()))) &&
        SUCCEEDED(definition->get_Actions(reinterpret_cast<IActionCollection **>(actions.out()))) &&
        SUCCEEDED(actions->get_Item(1, reinterpret_cast<IAction **>(action.out())));
    ::SysFreeString(taskName);
    ::SysFreeString(path);
    return listed;
}

class LogonTaskTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // S_FALSE, for a thread that is initialised already, passes as well and needs its
        // CoUninitialize just the same.
        ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        ASSERT_TRUE(SUCCEEDED(::CoCreateInstance(CLSID_TaskScheduler, nullptr, CLSCTX_INPROC_SERVER, IID_ITaskService,
                                                 service.out())));
        VARIANT none;
        ::VariantInit(&none);
        // Empty variants mean the local computer and the current user. The outcome is recorded
        // rather than asserted, because the XML test needs no running service; the tests that do
        // need it skip themselves.
        connected = SUCCEEDED(service->Connect(none, none, none, none));
    }
    void TearDown() override { ::CoUninitialize(); }

    Held<ITaskService> service;
    bool connected = false;
};

struct Definition {
    const wchar_t *user;
    const wchar_t *program;
};
// The second entry holds the characters XML reserves (&, <, >, and both quotes), the third has
// letters outside ASCII. All must come back from the parser exactly as written here, which fails
// if the definition escapes them wrongly or not at all.
const Definition kDefinitions[] = {
    {L"DESKTOP-7\\alice", L"C:\\Program Files\\Zarn VPN\\zarn_vpn.exe"},
    {L"CORP\\o'brien&co", L"D:\\Tools <new> & \"old\"\\Zarn's VPN\\zarn_vpn.exe"},
    {L"PC\\Jürgen", L"C:\\Programme\\Zürich 中文\\zarn_vpn.exe"},
};

// The text of the one element at `path` (an XPath in the task schema's namespace, prefix t); a
// missing or repeated element reads as "<n matches>".
std::wstring textAt(IXMLDOMDocument2 &document, const std::wstring &path)
{
    BSTR query = ::SysAllocString(path.c_str());
    Held<IXMLDOMNodeList> nodes;
    const HRESULT found = document.selectNodes(query, reinterpret_cast<IXMLDOMNodeList **>(nodes.out()));
    ::SysFreeString(query);
    LONG count = 0;
    // count stays 0 when the query itself fails, so that reads as "<0 matches>" as well. Two
    // elements at the path give "<2 matches>", which no expected text equals.
    if (FAILED(found) || FAILED(nodes->get_length(&count)) || count != 1)
        return L"<" + std::to_wstring(count) + L" matches>";
    Held<IXMLDOMNode> node;
    BSTR text = nullptr;
    if (FAILED(nodes->get_item(0, reinterpret_cast<IXMLDOMNode **>(node.out()))) || FAILED(node->get_text(&text)))
        return L"<unreadable>";
    return taken(text);
}

// The ASSERT inside needs a function returning void, and its failure leaves this helper, not the
// test that called it.
void setProperty(IXMLDOMDocument2 &document, const wchar_t *name, const wchar_t *value)
{
    BSTR property = ::SysAllocString(name);
    VARIANT text;
    ::VariantInit(&text);
    text.vt = VT_BSTR;
    // The variant owns this string: VariantClear frees it, while the property name has to be freed
    // separately.
    text.bstrVal = ::SysAllocString(value);
    ASSERT_TRUE(SUCCEEDED(document.setProperty(property, text)));
    ::VariantClear(&text);
    ::SysFreeString(property);
}

TEST_F(LogonTaskTest, TheDefinitionReadsBack)
{
    CLSID parser{};
    ASSERT_TRUE(SUCCEEDED(::CLSIDFromProgID(L"Msxml2.DOMDocument.6.0", &parser)));
    for (const Definition &d : kDefinitions) {
        // Narrowed one unit at a time, which is enough for a label in the failure output: 中
        // (U+4E2D) is cut to 0x2D, a hyphen.
        SCOPED_TRACE(std::string(d.program, d.program + std::wcslen(d.program)).c_str());
        const std::filesystem::path program(d.program);
        Held<IXMLDOMDocument2> document;
        ASSERT_TRUE(SUCCEEDED(::CoCreateInstance(parser, nullptr, CLSCTX_INPROC_SERVER, IID_IXMLDOMDocument2,
                                                 document.out())));
        setProperty(*document.p, L"SelectionLanguage", L"XPath");
        // In XPath an unprefixed name matches only elements in no namespace, so the schema's
        // namespace needs a prefix here or none of the paths below would find anything.
        setProperty(*document.p, L"SelectionNamespaces",
                    L"xmlns:t='http://schemas.microsoft.com/windows/2004/02/mit/task'");
        BSTR xml = ::SysAllocString(logonTaskXml({d.user, program}).c_str());
        VARIANT_BOOL loaded = VARIANT_FALSE;
        const HRESULT parsed = document->loadXML(xml, &loaded);
        ::SysFreeString(xml);
        // loadXML reports malformed text with S_FALSE, which SUCCEEDED lets through; the flag has
        // to be checked too.
        ASSERT_TRUE(SUCCEEDED(parsed) && loaded == VARIANT_TRUE) << "not well-formed XML";

        // A row may also demand absence: Arguments must read "<0 matches>", so the program is
        // started without any. Context selects the principal by its id, so those two rows must
        // hold the same word.
        const struct {
            const wchar_t *path;
            std::wstring text;
        } expected[] = {
            // Started by this user's logon, in that user's session, at the highest run level the
            // account has.
            {L"/t:Task/t:Triggers/t:LogonTrigger/t:UserId", d.user},
            {L"/t:Task/t:Principals/t:Principal/t:UserId", d.user},
            {L"/t:Task/t:Principals/t:Principal/t:LogonType", L"InteractiveToken"},
            {L"/t:Task/t:Principals/t:Principal/t:RunLevel", L"HighestAvailable"},
            // No time limit (the default stops it after 72 hours), no battery conditions, a normal
            // priority, never twice at once.
            {L"/t:Task/t:Settings/t:ExecutionTimeLimit", L"PT0S"},
            {L"/t:Task/t:Settings/t:DisallowStartIfOnBatteries", L"false"},
            {L"/t:Task/t:Settings/t:StopIfGoingOnBatteries", L"false"},
            {L"/t:Task/t:Settings/t:Priority", L"4"},
            {L"/t:Task/t:Settings/t:MultipleInstancesPolicy", L"IgnoreNew"},
            {L"/t:Task/t:Settings/t:Enabled", L"true"},
            // The program itself, in its own folder, run by the only principal.
            {L"/t:Task/t:Actions/t:Exec/t:Command", program.wstring()},
            {L"/t:Task/t:Actions/t:Exec/t:WorkingDirectory", program.parent_path().wstring()},
            {L"/t:Task/t:Actions/t:Exec/t:Arguments", L"<0 matches>"},
            {L"/t:Task/t:Actions/@Context", L"Author"},
            {L"/t:Task/t:Principals/t:Principal/@id", L"Author"},
        };
        for (const auto &e : expected)
            EXPECT_EQ(textAt(*document.p, e.path), e.text) << std::string(e.path, e.path + std::wcslen(e.path));
        // One trigger, one principal, one action: nothing else starts it or runs it.
        EXPECT_EQ(textAt(*document.p, L"/t:Task/t:Triggers/*[2]"), L"<0 matches>");
        // *[2] is a second child of any name. The rows above already prove the first exists, so no
        // match here means exactly one.
        EXPECT_EQ(textAt(*document.p, L"/t:Task/t:Principals/*[2]"), L"<0 matches>");
        EXPECT_EQ(textAt(*document.p, L"/t:Task/t:Actions/*[2]"), L"<0 matches>");
    }
}

TEST_F(LogonTaskTest, TheTaskSchedulerTakesTheDefinition)
{
    if (!connected)
        GTEST_SKIP() << "this system's Task Scheduler service does not answer";
    for (const Definition &d : kDefinitions) {
        SCOPED_TRACE(std::string(d.program, d.program + std::wcslen(d.program)).c_str());
        Held<ITaskDefinition> definition;
        ASSERT_TRUE(SUCCEEDED(service->NewTask(0, reinterpret_cast<ITaskDefinition **>(definition.out()))));
        BSTR xml = ::SysAllocString(logonTaskXml({d.user, d.program}).c_str());
        // Setting the text makes the service's reader parse it into this unregistered definition;
        // nothing is added to the system's tasks.
        const HRESULT read = definition->put_XmlText(xml);
        ::SysFreeString(xml);
        ASSERT_TRUE(SUCCEEDED(read)) << std::hex << read;

        // What its reader made of the settings (Wine's reads no principal or triggers back).
        Held<ITaskSettings> settings;
        ASSERT_TRUE(SUCCEEDED(definition->get_Settings(reinterpret_cast<ITaskSettings **>(settings.out()))));
        BSTR limit = nullptr;
        ASSERT_TRUE(SUCCEEDED(settings->get_ExecutionTimeLimit(&limit)));
        EXPECT_EQ(taken(limit), L"PT0S");
        // This and the next two variables start with values the checks reject (-1, true, and zero,
        // which is the parallel policy), so a getter that succeeds without writing cannot pass.
        int priority = -1;
        ASSERT_TRUE(SUCCEEDED(settings->get_Priority(&priority)));
        EXPECT_EQ(priority, 4);
        VARIANT_BOOL onBatteries = VARIANT_TRUE;
        ASSERT_TRUE(SUCCEEDED(settings->get_DisallowStartIfOnBatteries(&onBatteries)));
        EXPECT_EQ(onBatteries, VARIANT_FALSE);
        TASK_INSTANCES_POLICY instances{};
        ASSERT_TRUE(SUCCEEDED(settings->get_MultipleInstances(&instances)));
        EXPECT_EQ(instances, TASK_INSTANCES_IGNORE_NEW);
    }
}

TEST(LogonTaskName, OnePerAccountAndInstallFolder)
{
    const std::wstring user = L"DESKTOP-7\\alice";
    const std::wstring name = logonTaskName(user, L"C:\\Program Files\\Zarn VPN");
    // rfind from position 0 tests for a prefix. The account's backslash has become a dot, since a
    // backslash separates folders in a task path. What follows the comma is left open here; the
    // comparisons below only require that it tells folders apart.
    EXPECT_EQ(name.rfind(L"Zarn VPN at logon (DESKTOP-7.alice, ", 0), 0u) << name.size();
    // The Task Scheduler refuses these in a name.
    EXPECT_EQ(name.find_first_of(L"\\/:*?\"<>|"), std::wstring::npos);
    // The same folder however it is spelled.
    EXPECT_EQ(logonTaskName(user, L"c:\\program files\\ZARN VPN\\"), name);
    // Another installation, another account: another task.
    EXPECT_NE(logonTaskName(user, L"D:\\Zarn VPN"), name);
    EXPECT_NE(logonTaskName(L"DESKTOP-7\\bob", L"C:\\Program Files\\Zarn VPN"), name);
    // This folder's name begins with the first one's, so a match on the leading part would not do.
    EXPECT_NE(logonTaskName(user, L"C:\\Program Files\\Zarn VPN Beta"), name);
}

TEST_F(LogonTaskTest, RegisteredReadAndDeletedThroughTheSeam)
{
    if (!connected)
        GTEST_SKIP() << "this system's Task Scheduler service does not answer";
    // Registration has to resolve the account, so the invented ones in kDefinitions would not
    // serve.
    const std::wstring account = currentAccount();
    ASSERT_FALSE(account.empty());
    const std::filesystem::path program = L"C:\\Zarn VPN test\\zarn_vpn.exe";
    // The suffix keeps this apart from the name logonTaskName gives a real installation, as the
    // task really is registered on this system.
    const std::wstring name = logonTaskName(account, program.parent_path()) + L" test";
    std::string why;
    // This also clears what an interrupted run may have left, so the next check starts without a
    // task.
    ASSERT_TRUE(deleteLogonTask(name, &why)) << why; // nothing there: done already
    EXPECT_FALSE(logonTaskStarts(name, program));
    ASSERT_TRUE(registerLogonTask(name, logonTaskXml({account, program}), &why)) << why;
    if (!actionsListed(*service.p, name)) {
        // GTEST_SKIP returns from the test at once, so the task must be deleted before it or it
        // would stay registered.
        deleteLogonTask(name, nullptr);
        GTEST_SKIP() << "this Task Scheduler (Wine's) registers the task but lists no actions of it";
    }
    EXPECT_TRUE(logonTaskStarts(name, program));
    // Paths are compared without regard to case, yet the same file name in another folder must not
    // count.
    EXPECT_TRUE(logonTaskStarts(name, L"c:\\zarn vpn TEST\\ZARN_VPN.EXE"));
    EXPECT_FALSE(logonTaskStarts(name, L"C:\\Elsewhere\\zarn_vpn.exe"));
    ASSERT_TRUE(deleteLogonTask(name, &why)) << why;
    EXPECT_FALSE(logonTaskStarts(name, program));
}

} // namespace
} // namespace zarn::platform::win32

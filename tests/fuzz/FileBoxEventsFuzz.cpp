// Any sequence of the file controllers' reports handed to the file box's model: files announced
// with any names (slashes, dots, NUL and control characters), announced again, forgotten by the
// controller, changed, removed, and events of unknown kinds. Afterwards the box holds one entry per
// file its list shows, never more than its bound, and every name it shows is a plain base name.
#include "FuzzInput.h"

#include "ui/widgets/FileBoxFixture.h"
#include "ui/widgets/RDWidgetFileShare2.h"

#include <cstdlib>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fileboxeventsfuzz {

using rdgui::RDWidgetFileShare2;

class Model : public RDWidgetFileShare2 {
public:
    uint32_t GetWidgetType() const override { return kWidgetType; }
    std::set<uint32_t> rows;
    uint8_t answer = 0;

protected:
    void OnFileItemChanged(int32_t change, uint32_t fileId) override
    {
        if (change == ItemAdded) {
            // The model tells of an addition only for a file it did not list yet.
            if (!rows.insert(fileId).second)
                std::abort();
        } else if (change == ItemRemoved) {
            rows.erase(fileId);
        }
    }
    void UpdateCanShare() override {}
    void ShowMessage(const std::wstring&) override {}
    int32_t AskOverwrite(const std::wstring&) override { return answer % 6; }
};

bool IsPlainName(const std::wstring& name)
{
    if (name.empty() || name == L"." || name == L".." || name.size() > RDWidgetFileShare2::kMaxNameLength)
        return false;
    for (const wchar_t c : name)
        if (c == L'/' || c == L'\\' || c < 0x20 || (c >= 0x7f && c <= 0x9f))
            return false;
    return true;
}

} // namespace fileboxeventsfuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    using namespace fileboxeventsfuzz;
    rdfuzz::FuzzInput input(data, size);
    auto model = std::make_shared<Model>();
    model->SetWeakSelf(model);
    auto files = std::make_shared<filebox::FakeController>();
    std::vector<uint32_t> ids{0, 1};
    while (!input.Empty()) {
        const uint8_t op = input.Byte();
        const uint32_t id = ids[input.Byte() % ids.size()];
        switch (op % 7) {
        case 0: {
            std::wstring name;
            const std::size_t length = input.Byte() % 24;
            for (std::size_t i = 0; i < length && !input.Empty(); ++i) {
                const uint8_t c = input.Byte();
                // Mostly the characters that matter, now and then any code point.
                name.push_back(c < 0xf0 ? wchar_t(c % 0x80) : wchar_t(0x202a + c % 0x10));
            }
            ids.push_back(files->Add(name, input.Byte(), "/tmp"));
            model->OnFileAdded(files, ids.back());
            break;
        }
        case 1:
            model->OnFileAdded(files, id);
            break;
        case 2:
            model->answer = input.Byte();
            model->OnFileInfoEvent(RDWidgetFileShare2::FSFileInfoEvent(input.Byte() % 10), id);
            break;
        case 3:
            model->OnUpdate(files, RDWidgetFileShare2::FSUpdateEvent(input.Byte() % 10));
            break;
        case 4:
            files->files.erase(id);
            break;
        case 5:
            if (const auto file = files->File(id))
                file->name = std::wstring(input.Byte() % 4, L'.') + L"/x";
            break;
        case 6:
            model->OnFileAdded(std::weak_ptr<filebox::FakeController>(), id);
            break;
        }
    }
    const auto entries = model->GetEntryIds();
    if (entries.size() > RDWidgetFileShare2::kMaxEntries)
        std::abort();
    if (std::set<uint32_t>(entries.begin(), entries.end()) != model->rows)
        std::abort();
    for (const uint32_t id : entries)
        if (!IsPlainName(model->GetEntryName(id)))
            std::abort();
    return 0;
}

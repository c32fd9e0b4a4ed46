#pragma once

#include "Platform/DateTime.h"
#include "Ui/Utils/DuWindow.h"
#include "Ui/Utils/UiForm.h"

#include <memory>
#include <string>

// The short date of list rows against "now": "" for a zero date; another year "2025年3月4日"; today
// "今天 9:05"; the day before in the same month "昨天 18:42"; otherwise "3月4日". Minutes always have
// two digits.
std::string GoodStringOfDate(TDateTime aDateTime, TDateTime aNow);

// A skinned window: frameless, drawn from its style window, its skin notifications dispatched to
// the handlers it registers. Construct, then call CreateForm once (virtual calls cannot run from
// the constructor): it binds the style window, takes the skin's bounds (-1 centres on the screen),
// then calls BindingDuPlugin and RegisterDuPlugin.
class TDuForm : public TUiForm
{
public:
    explicit TDuForm(QWidget* aParent = nullptr);
    ~TDuForm() override;

    void CreateForm();
    TDuWindow* DirectUiWindow() const { return FDuWindow.get(); }

    TDuPlugin* GetDuPluginByName(const std::string& aName) const
    {
        return FDuWindow->GetDuPluginByName(aName);
    }
    TDuPlugin* DuPluginClone(TDuPlugin* aTemplate, TDuPlugin* aParent, TDuPlugin* aPrev, int aSuffix) const
    {
        return FDuWindow->DuPluginClone(aTemplate, aParent, aPrev, aSuffix);
    }
    bool DuPluginDelete(TDuPlugin* aPlugin) const { return FDuWindow->DuPluginDelete(aPlugin); }
    bool DuPluginIsVisible(TDuPlugin* aPlugin) const { return FDuWindow->DuPluginIsVisible(aPlugin); }
    void DuPluginSetVisible(TDuPlugin* aPlugin, bool aVisible) const
    {
        FDuWindow->DuPluginSetVisible(aPlugin, aVisible);
    }
    void DuPluginSetFocus(TDuPlugin* aPlugin) const { FDuWindow->DuPluginSetFocus(aPlugin); }
    TDuPlugin* DuPluginOfFocus() const { return FDuWindow->DuPluginOfFocus(); }
    void DuPluginRedraw(TDuPlugin* aPlugin, bool aNotify) const
    {
        FDuWindow->DuPluginRedraw(aPlugin, aNotify);
    }
    TDuPlugin* GetDUiWindow() const { return FDuWindow->DUiWindow(); }
    void RegisterDuPluginNotifyEvent(const std::string& aName, std::int32_t aMessage,
                                     TDirectUiNotifyEventProc aProc)
    {
        FDuWindow->RegisterDuPluginNotifyEvent(aName, aMessage, std::move(aProc));
    }
    void RegisterDuPluginNotifyEventForMetch(const std::string& aPattern, std::int32_t aMessage,
                                             TDirectUiNotifyEventProc aProc)
    {
        FDuWindow->RegisterDuPluginNotifyEventForMetch(aPattern, aMessage, std::move(aProc));
    }
    std::string LoadExternalImage(const std::string& aFileName, bool aOriginalFile) const
    {
        return FDuWindow->LoadExternalImage(aFileName, aOriginalFile);
    }
    std::string CreateStyleForExternalImage(const std::string& aFileName, bool aOriginalFile) const
    {
        return FDuWindow->CreateStyleForExternalImage(aFileName, aOriginalFile);
    }
    std::string LoadFileIcon(const std::string& aFileName) const
    {
        return FDuWindow->LoadFileIcon(aFileName);
    }

    // The pixel width of the text in the font of the style's first text item.
    int GetTextWidthForStyle(const std::string& aStyle, const std::string& aStr) const;
    // GoodStringOfDate against the local time now.
    std::string GetgoodStringOfDate(TDateTime aDateTime) const;

    // The style window name: GetDuWindowName, else the object name, else the class name.
    std::string DuWindowName() const;

protected:
    virtual void CreateDuWindow();
    virtual std::string GetDuWindowName() const { return {}; }
    // Layered windows stay opaque: without a compositor translucency turns black.
    virtual bool IsLayeredWindow() const { return true; }
    // Raise "必须重载BindingDuPlugin方法" / "必须重载RegisterDuPlugin方法" unless a window overrides them.
    virtual void BindingDuPlugin();
    virtual void RegisterDuPlugin();
    // Takes the skin window's bounds.
    virtual void Loaded();

private:
    std::unique_ptr<TDuWindow> FDuWindow;
};

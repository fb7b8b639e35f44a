// The one application object and the framework's start-up sequence.
#include "framework/framework.h"

namespace {
CWinApp* g_application = nullptr;
}

CWinApp::CWinApp(LPCSTR appName) : m_pszAppName(appName ? appName : "TLB7Updater") { g_application = this; }

CWinApp::~CWinApp() {
  if (g_application == this) g_application = nullptr;
}

int CWinApp::Run() { return ExitInstance(); }

CWinApp* AfxGetApp() { return g_application; }

void AfxEnableControlContainer() {}

int AfxWinMain() {
  CWinApp* app = AfxGetApp();
  if (app == nullptr) return -1;
  app->m_hInstance = AfxGetInstanceHandle();
  if (!app->InitInstance()) {
    if (app->m_pMainWnd != nullptr) app->m_pMainWnd = nullptr;
    return app->ExitInstance();
  }
  return app->Run();
}

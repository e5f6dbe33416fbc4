#ifndef QX_IMAGEIO_QXLOADOPTIONS_H
#define QX_IMAGEIO_QXLOADOPTIONS_H

// How handlers decode, where a format leaves a choice to the caller: the
// resolution a vector page is rendered at, whether the caller wants grey
// anyway (so a renderer may produce it directly), and whether a page with
// alpha is composited onto white instead of handled the library's default
// way. The handler interface takes no options, so they travel beside it:
// a process-wide default, and a per-thread override that a batch worker or
// a single call installs for the loads it makes.

struct QxLoadOptions {
    /// Rendering resolution of vector pages (PDF), dots per inch.
    double dpi = 150.0;
    /// The caller converts to 8-bit grey next; a handler that can decode or
    /// render grey directly may return grey (same bytes the conversion gives).
    bool grey = false;
    /// Composite pages with alpha onto white: (c*a + 255*(255-a) + 127) / 255.
    bool flattenAlpha = false;
};

/// The options in force on this thread: its override if one is installed,
/// else the process-wide default.
QxLoadOptions qxGetLoadOptions();

/// The process-wide default (not synchronised with loads running on other
/// threads: set it before starting them).
void qxSetDefaultLoadOptions(const QxLoadOptions& options);
QxLoadOptions qxGetDefaultLoadOptions();

/// Installs `options` for the loads of the current thread until destroyed;
/// scopes nest and restore the previous override.
class QxLoadOptionsScope {
public:
    explicit QxLoadOptionsScope(const QxLoadOptions& options);
    ~QxLoadOptionsScope();
    QxLoadOptionsScope(const QxLoadOptionsScope&) = delete;
    QxLoadOptionsScope& operator=(const QxLoadOptionsScope&) = delete;

private:
    QxLoadOptions saved;
    bool hadOverride;
};

#endif

/*
 * Turns a failure kind into the short Chinese reason the window shows, and extends the reason for
 * a died conversion process with the signal's name or the exit status. FailureReason is a plain
 * switch over ErrorKind. ProcessDiedReason starts from the ProcessDied text and looks the signal
 * up in kSignalNames.
 */
#include "appcore/batch/FailureText.h"

#include <csignal>

namespace qv::app {

namespace {

// How a crash reads for the signals a conversion process dies of.
struct TSignalName {
    int signal;
    const char* name;
};
// Searched linearly by ProcessDiedReason. A signal missing from this table still shows its number,
// only without a name.
const TSignalName kSignalNames[] = {
    {SIGSEGV, "段错误"},     {SIGABRT, "异常中止"}, {SIGKILL, "被强制结束"}, {SIGBUS, "总线错误"},
    {SIGFPE, "算术异常"},   {SIGILL, "非法指令"}, {SIGTERM, "被终止"},     {SIGXCPU, "超出CPU时间限制"},
};

} // namespace

const char* FailureReason(ErrorKind kind)
{
    switch (kind) {
    case ErrorKind::Failure: return "转换过程中出错";
    case ErrorKind::InvalidOption: return "转换参数不被支持";
    case ErrorKind::InputUnreadable: return "源文件无法读取，或不是音频视频文件";
    case ErrorKind::OutputSameAsInput: return "输出文件与源文件是同一个文件";
    case ErrorKind::OutputOfAnotherTask: return "输出文件已是列表中另一行的输出文件";
    case ErrorKind::OutputExists: return "输出文件已经存在";
    case ErrorKind::OutputUnwritable: return "输出文件不能写入（目录不可写，或磁盘已满）";
    case ErrorKind::SourceChanged: return "源文件在转换时被修改或删除";
    case ErrorKind::NoEncoder: return "没有目标格式所需的编码器";
    case ErrorKind::NoDecoder: return "没有源文件所需的解码器";
    case ErrorKind::OutOfMemory: return "内存不足";
    case ErrorKind::ProcessDied: return "转换进程意外退出";
    case ErrorKind::UnsupportedInContainer: return "目标格式的文件不能存放所选编码的音频或视频";
    case ErrorKind::EncoderRefused: return "编码器不接受所选的参数（比特率、画面大小、帧率、采样率或声道数）";
    case ErrorKind::NothingToConvert: return "源文件中没有可以转换为目标格式的音频或视频";
    case ErrorKind::StreamConversionFailed: return "画面或声音不能转换为编码器所需的形式";
    case ErrorKind::EncodingFailed: return "编码过程中出错";
    }
    // Reached only for a value outside the named enumerators, such as a cast integer. It falls
    // back to the same text as Failure.
    return "转换过程中出错";
}

std::string ProcessDiedReason(int signal, int exitStatus)
{
    const std::string reason = FailureReason(ErrorKind::ProcessDied);
    // A signal of zero or below is read as a process that exited instead of being killed. Exit
    // status 1 gives "转换进程意外退出：退出状态 1".
    if (signal <= 0)
        return reason + "：退出状态 " + std::to_string(exitStatus);
    for (const TSignalName& known : kSignalNames) {
        if (known.signal == signal)
            return reason + "：" + known.name + "（信号 " + std::to_string(signal) + "）";
    }
    // An unlisted signal, such as 10 when absent from the table, gets the number alone: "…（信号
    // 10）".
    return reason + "（信号 " + std::to_string(signal) + "）";
}

} // namespace qv::app

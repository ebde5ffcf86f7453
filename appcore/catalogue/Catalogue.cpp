/*
 * Serves the format chooser's catalogue from constant tables: targets by code, named lists of
 * control items, each target's preselected list and item per control, and the encoder names behind
 * the encoder labels. A caller finds a target by code and asks TargetPresets for its control
 * choices; TargetPresets parses one kTargetPresets row and resolves each list name through
 * PresetList. The caller then turns the chosen labels into values with FindVideoLabel,
 * AudioLabelCodec, VolumeOfItem and LoudnessOfItem. ListForEncoderChange swaps one control's list
 * when the video encoder changes on some targets, and PictureFitOf picks how a frame is fitted.
 * Every lookup is a linear exact-match search.
 */
#include "appcore/catalogue/Catalogue.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace qv::app {

namespace {

// A named list of the items one control offers. PresetList finds it by name, and TargetPresets and
// ListForEncoderChange hand out its items.
struct TPresetList {
    // An exact-match key such as "B2". The letter follows the control the list serves, in the
    // order of the preset cells: V video encoder, B video bit rate, S frame size, R frame rate, A
    // audio encoder, K audio bit rate, H sample rate, M scaling mode, L volume, N channels.
    const char* name;
    // Items in display order. A preselection index counts from 0 into this vector, so "B2/4" picks
    // "1000 kbps(高质量)".
    std::vector<std::string> items;
};

// One preset row per target. Its lists string holds one space-separated "list/index" cell per
// control, and TargetPresets parses those cells in order.
struct TTargetPresetRow {
    // The code of the kTargets row these presets belong to.
    int code;
    const char* lists; // "V2/0 B2/4 ...": list name and preselected item per control
};

// clang-format off
const TTarget kTargets[] = {
    {300, "标准WMA格式音频", ".wma", ".wma", "", "", true},
    {301, "优化WMA音频格式", ".wma", ".wma", "", "", true},
    {302, "高清WMA音频格式", ".wma", ".wma", "", "", true},
    {303, "高压缩WMA格式音频", ".wma", ".wma", "", "", true},
    {304, "标准MP3格式音频", ".mp3", ".mp3", "", "", true},
    {305, "高清MP3格式音频", ".mp3", ".mp3", "", "", true},
    {306, "高压缩MP3格式音频", ".mp3", ".mp3", "", "", true},
    {307, "WAV格式音频", ".wav", ".wav", "", "", true},
    {308, "WAV高清音频格式", ".wav", ".wav", "", "", true},
    {309, "AAC格式音频", ".m4a", ".m4a", "", "", true},
    {310, "M4A格式音频", ".m4a", ".m4a", "", "", true},
    {311, "OGG格式音频", ".ogg", ".ogg", "", "", true},
    {312, "RA格式音频", ".ra", ".rm", "", "", true},
    {313, "AC3格式音频", ".ac3", ".ac3", "", "", true},
    {314, "CD格式音频", ".wav", ".wav", "", "", true},
    {315, "MP2格式音频", ".mp2", ".mp2", "", "", true},
    {316, "FLAC无损格式音频", ".flac", ".flac", "", "", true},
    {317, "MP4格式音频", ".m4a", ".m4a", "", "", true},
    {318, "智能手机音频格式MP3", ".mp3", ".mp3", "", "", true},
    {100, "智能手机视频格式", ".avi", ".avi", "", "", false},
    {101, "H.264编码手机视频格式", ".avi", ".avi", "", "", false},
    {102, "安卓MP4手机视频格式", ".mp4", ".mp4", "", "", false},
    {103, "手机AVI视频格式", ".avi", ".avi", "", "", false},
    {104, "智能手机常用视频格式", ".mp4", ".mp4", "", "", false},
    {105, "HD高清手机视频格式", ".mp4", ".mp4", "", "", false},
    {106, "手机MOV视频格式", ".mov", ".mov", "mov", "", false},
    {107, "手机MKV视频格式", ".mkv", ".mkv", "", "", false},
    {108, "平板电脑H.264视频格式", ".avi", ".avi", "", "", false},
    {109, "平板电脑MPEG-4视频格式", ".mp4", ".mp4", "", "", false},
    {110, "平板AVI视频格式", ".avi", ".avi", "", "", false},
    {111, "平板电脑常用MP4视频", ".mp4", ".mp4", "", "", false},
    {112, "其他设备MP4视频格式", ".mp4", ".mp4", "", "", false},
    {113, "高清电视H.264视频格式", ".mp4", ".mp4", "", "", false},
    {114, "智能电视AVI视频格式", ".avi", ".avi", "", "", false},
    {115, "4K高清智能电视视频格式", ".avi", ".avi", "", "", false},
    {116, "智能电视MP4视频格式", ".mp4", ".mp4", "", "", false},
    {117, "FHD全高清视频格式", ".mkv", ".mkv", "", "", false},
    {118, "网络机顶盒MP4视频格式", ".mp4", ".mp4", "", "", false},
    {119, "网络机顶盒AVI视频格式", ".avi", ".avi", "", "", false},
    {1, "电脑上使用的AVI/MPEG视频", ".avi", ".avi", "", "", false},
    {2, "MP4机上使用的AVI/MPEG视频", ".avi", ".avi", "", "", false},
    {3, "支持MPEG4的DVD影碟机使用的AVI/MPEG视频", ".avi", ".avi", "", "", false},
    {4, "Sony(索尼) PSP MP4视频", ".mp4", ".psp.mp4", "", "", false},
    {5, "Sony(索尼) PS3 MP4视频", ".mp4", ".psp.mp4", "", "", false},
    {6, "Apple(苹果) ipod video MP4视频", ".mp4", ".ipod.mp4", "", "", false},
    {7, "Apple(苹果) iPod Touch/Classic/Nano MP4视频", ".mp4", ".ipod.mp4", "", "", false},
    {8, "Apple(苹果) iPhone MP4视频", ".mp4", ".ipod.mp4", "", "", false},
    {9, "Apple(苹果) TV MP4视频", ".mp4", ".ipod.mp4", "", "", false},
    {10, "SONY(索尼)M70/U50系列普通MPEG4视频", ".mp4", ".mp4", "", "", false},
    {11, "SONY(索尼)A800/M70/U50系列高清MPEG4视频", ".mp4", ".mp4", "", "", false},
    {12, "电脑上使用的MP4视频", ".mp4", ".mp4", "", "", false},
    {13, "SWF视频格式(Flash视频文件)", ".swf", ".swf", "", "", false},
    {14, "FLV视频格式(视频网站专用的FLV文件)(如土豆网)", ".flv", ".flv", "", "", false},
    {15, "RM/RMVB视频格式", ".rm", ".rm", "", "", false},
    {16, "MKV网络视频格式", ".mkv", ".mkv", "", "", false},
    {17, "MOV视频格式", ".mov", ".mov", "mov", "", false},
    {18, "MPEG/MPG视频格式", ".mpg", ".mpg", "", "", false},
    {19, "DVD影碟视频格式", ".mpg", ".mpg", "", "dvd", false},
    {20, "SVCD影碟视频格式", ".mpg", ".mpg", "", "svcd", false},
    {21, "VCD影碟视频格式", ".mpg", ".mpg", "", "vcd", false},
    {22, "WMV微软视频格式", ".wmv", ".wmv", "", "", false},
    {23, "ASF视频格式", ".asf", ".asf", "", "", false},
    {24, "Motion Jpeg(MJpeg)视频格式", ".avi", ".avi", "", "", false},
    {200, "MP3音频格式", ".mp3", ".mp3", "", "", true},
    {201, "WMA音频格式", ".wma", ".wma", "", "", true},
    {202, "CD/WAV音频格式", ".wav", ".wav", "", "", true},
    {203, "AAC音频格式", ".m4a", ".m4a", "", "", true},
    {204, "AC3音频格式", ".ac3", ".ac3", "", "", true},
    {205, "OGG音频格式", ".ogg", ".ogg", "", "", true},
    {206, "MP2音频格式", ".mp2", ".mp2", "", "", true},
    {207, "FLAC音频格式", ".flac", ".flac", "", "", true},
    {208, "RM音频格式", ".rm", ".rm", "", "", true},
    {209, "AMR（手机）音频格式", ".amr", ".amr", "", "", true},
};

// Names are matched as whole strings, so "V1" and "V10" never collide. The audio-only targets (the
// 300s and 200s) select the one-item lists V1, B1, S1, R1 and M1 for the controls they don't use.
const TPresetList kPresetLists[] = {
    {"V1", {"该格式无视频"}},
    {"V2", {"Divx 5 视频压缩器", "MPEG4 视频压缩器", "XviD 视频压缩器1", "XviD 视频压缩器2", "Divx 视频压缩器", "H264/AVC高清视频压缩器"}},
    {"V3", {"H264/AVC高清视频压缩器", "Divx 5 视频压缩器", "MPEG4 视频压缩器", "XviD 视频压缩器1", "XviD 视频压缩器2", "Divx 视频压缩器"}},
    {"V4", {"Divx 5 视频压缩器", "MPEG4视频压缩器", "XviD 视频压缩器1", "XviD 视频压缩器2", "H264/AVC高清视频压缩器"}},
    {"V5", {"QuickTime视频压缩器"}},
    {"V6", {"MPEG4视频压缩器", "XviD 视频压缩器1", "XviD 视频压缩器2", "Divx 5 视频压缩器", "H264/AVC高清视频压缩器"}},
    {"V7", {"H264/AVC高清视频压缩器", "Divx 5 视频压缩器", "MPEG4 视频压缩器", "XviD 视频压缩器1", "XviD 视频压缩器2", "Divx 视频压缩器", "Mjpeg 视频压缩器"}},
    {"V8", {"Divx 5 视频压缩器", "MPEG4 视频压缩器", "XviD 视频压缩器1", "XviD 视频压缩器2", "Divx 视频压缩器", "Mjpeg 视频压缩器", "H264/AVC高清视频压缩器"}},
    {"V9", {"MPEG4视频压缩器", "Divx 5 视频压缩器", "XviD 视频压缩器1", "XviD 视频压缩器2", "H264/AVC高清视频压缩器"}},
    {"V10", {"MPEG4视频压缩器", "XviD 视频压缩器1", "XviD 视频压缩器2", "H264/AVC高清视频压缩器", "Divx 5 视频压缩器"}},
    {"V11", {"FLASH格式视频压缩器"}},
    {"V12", {"FLV格式视频压缩器"}},
    {"V13", {"RM视频压缩器1", "RM视频压缩器2"}},
    {"V14", {"MPEG视频压缩器"}},
    {"V15", {"PAL_DVD视频压缩器", "NTSC_DVD视频压缩器"}},
    {"V16", {"PAL_SVCD视频压缩器", "NTSC_SVCD视频压缩器"}},
    {"V17", {"PAL_VCD视频压缩器", "NTSC_VCD视频压缩器"}},
    {"V18", {"WMV视频压缩器"}},
    {"V19", {"ASF视频压缩器"}},
    {"V20", {"Mjpeg 视频压缩器"}},
    {"B1", {"无"}},
    {"B2", {"128 kbps(超低质量)", "288 kbps(低质量)", "528 kbps(中等质量)", "816 kbps(高质量)", "1000 kbps(高质量)", "1200 kbps(很高质量)", "1600 kbps(极高质量)", "1800 kbps(极高质量)", "2000 kbps(极高质量)", "2500 kbps(极高质量)", "3000 kbps(极高质量)"}},
    {"B3", {"192 kbps (超低质量)", "384 kbps (低质量)", "528 kbps (中等质量)", "600 kbps (中等质量)", "768 kbps (高质量)", "816 kbps (高质量)", "1000 kbps (很高质量)", "1200 kbps (很高质量)", "1500 kbps (很高质量)", "1800 kbps(极高质量)", "2000 kbps(极高质量)", "2500 kbps(极高质量)", "3000 kbps(极高质量)"}},
    {"B4", {"768 kbps (高质量)", "816 kbps (高质量)", "1000 kbps (很高质量)", "1200 kbps (很高质量)", "1500 kbps (很高质量)", "1800 kbps(极高质量)", "2000 kbps(极高质量)", "2500 kbps(极高质量)", "3000 kbps(极高质量)", "3500 kbps(极高质量)"}},
    {"B5", {"128 kbps(超低质量)", "288 kbps(低质量)", "528 kbps(中等质量)", "816 kbps(高质量)", "1200 kbps(很高质量)", "1600 kbps(极高质量)", "1800 kbps(极高质量)", "2000 kbps(极高质量)", "2500 kbps(极高质量)", "3000 kbps(极高质量)"}},
    {"B6", {"192 kbps (超低质量)", "384 kbps (低质量)", "528 kbps (中等质量)", "600 kbps (中等质量)", "768 kbps (高质量)", "816 kbps (高质量)", "1000 kbps (很高质量)", "1200 kbps (很高质量)", "1500 kbps (很高质量)", "1800 kbps(极高质量)", "2000 kbps(极高质量)", "2500 kbps(极高质量)", "3000 kbps(极高质量)", "3500 kbps(极高质量)"}},
    {"B7", {"128 kbps(超低质量)", "288 kbps(低质量)", "528 kbps(中等质量)", "816 kbps(高质量)", "1000 kbps(高质量)", "1200 kbps(很高质量)", "1600 kbps(极高质量)", "1800 kbps(极高质量)", "2000 kbps(极高质量)", "2500 kbps(极高质量)", "3000 kbps(极高质量)", "3500 kbps(极高质量)", "4000 kbps(极高质量)"}},
    {"B8", {"128 kbps(超低质量)", "288 kbps(低质量)", "528 kbps(中等质量)", "816 kbps(高质量)", "1200 kbps(很高质量)", "1600 kbps(极高质量)", "1800 kbps(极高质量)", "2000 kbps(极高质量)"}},
    {"B9", {"216 kbps(超低质量)", "384 kbps(低质量)", "512 kbps(中等质量)", "768 kbps(高质量)", "1500 kbps(很高质量)"}},
    {"B10", {"216 kbps(超低质量)", "384 kbps(低质量)", "512 kbps(中等质量)", "768 kbps(高质量)", "1000 kbps(很高质量)", "1200 kbps(很高质量)", "1400 kbps(很高质量)", "1500 kbps(很高质量)", "1600 kbps(极高质量)", "1800 kbps(极高质量)", "2000 kbps(极高质量)", "2500 kbps(极高质量)"}},
    {"B11", {"192 kbps (超低质量)", "384 kbps (低质量)", "600 kbps (中等质量)", "768 kbps (高质量)", "1000 kbps (很高质量)", "1200 kbps (很高质量)", "1500 kbps (很高质量)", "1800 kbps(极高质量)", "2000 kbps(极高质量)"}},
    {"B12", {"192 kbps (超低质量)", "384 kbps (低质量)", "528 kbps (中等质量)", "600 kbps (中等质量)", "768 kbps (高质量)", "816 kbps (高质量)", "1000 kbps (很高质量)", "1200 kbps (很高质量)", "1500 kbps (很高质量)", "1800 kbps(极高质量)", "2000 kbps(极高质量)"}},
    {"B13", {"128 kbps(超低质量)", "288 kbps(低质量)", "528 kbps(低质量)", "816 kbps(低质量)", "1200 kbps(一般质量)", "1600 kbps(一般质量)", "1800 kbps(一般质量)", "2000 kbps(中等质量)", "3000 kbps(高质量)", "4000 kbps(高质量)", "5000 kbps(极高质量)", "6000 kbps(极高质量)", "7000 kbps(极高质量)", "8000 kbps(极高质量)", "9000 kbps(极高质量)"}},
    {"S1", {"无"}},
    {"S2", {"保持原分辨率", "176*144", "240*176", "320*240", "352*240", "352*288", "384*288", "480*480", "480*576", "640*368", "640*480", "704*480", "704*576", "720*480", "720*576", "1024*768", "1280*720", "1280*1024", "1600*1024", "1600*1200", "1920*1080", "1920*1200", "1920*1600", "2048*1536", "2560*1600"}},
    {"S3", {"保持原分辨率", "1024*768", "1280*720", "1280*1024", "1600*1024", "1600*1200", "1920*1080", "1920*1200", "1920*1600", "2048*1536", "2560*1600", "2560*1600", "3656*2664", "4096*3112"}},
    {"S4", {"保持原分辨率", "640*480", "704*480", "704*576", "720*480", "720*576", "1024*768", "1280*720", "1280*1024", "1600*1024", "1600*1200", "1920*1080", "1920*1200", "1920*1600", "2048*1536", "2560*1600"}},
    {"S5", {"保持原分辨率", "1024*768", "1280*720", "1280*1024", "1600*1024", "1600*1200", "1920*1080", "1920*1200", "1920*1600", "2048*1536", "2560*1600"}},
    {"S6", {"保持原分辨率", "176*144", "240*176", "320*240", "352*240", "352*288", "384*288", "480*480", "480*576", "640*368", "640*480", "704*480", "704*576", "720*480", "720*576", "1280*720"}},
    {"S7", {"320*240 (PSP所有固件版本适用)", "368*208 (PSP 2.0或更高固件版本适用)", "480*272  (PSP 3.03或更高固件版本适用)", "720*480  (PSP 3.4或更高固件版本适用)"}},
    {"S8", {"320*240 (PSP所有固件版本适用)", "368*208 (PSP 2.0或更高固件版本适用)", "480*272  (PSP 3.03或更高固件版本适用)", "640*480  (PSP 3.03或更高固件版本适用)", "720*480  (标清SD格式)", "1280*720  (高清晰HD格式)", "1920*1080  (高清晰HD格式)"}},
    {"S9", {"128*96", "176*144", "160*120", "320*240", "352*288", "368*208", "640*480"}},
    {"R1", {"无"}},
    {"R2", {"保持原帧速率", "10.00", "13.00", "15.00", "18.00", "20.00", "23.00", "23.97", "24.00", "25.00", "29.97", "30.00"}},
    {"R3", {"10", "12", "15", "20", "23.98", "24", "25", "29.97", "30"}},
    {"R4", {"15.00", "23.98", "29.97"}},
    {"R5", {"20.00", "23.97", "23.98", "24.00", "25.00", "29.97", "30.00"}},
    {"R6", {"保持原帧速率", "10.00", "13.00", "15.00", "18.00", "20.00", "23.00", "23.97", "24.00", "25.00", "30.00"}},
    {"A1", {"WMA音频编码器"}},
    {"A2", {"MP3音频编码器"}},
    {"A3", {"WAVE音频编码器"}},
    {"A4", {"AAC音频编码器"}},
    {"A5", {"OGG音频编码器"}},
    {"A6", {"RM音频编码器"}},
    {"A7", {"AC3音频编码器"}},
    {"A8", {"MP2音频编码器"}},
    {"A9", {"Flac音频编码器"}},
    {"A10", {"AAC音频编码器", "MP3音频编码器", "Flac音频编码器", "AC3音频编码器"}},
    {"A11", {"MP3音频编码器", "Flac音频编码器", "AAC音频编码器", "AC3音频编码器"}},
    {"A12", {"AAC音频编码器", "MP3音频编码器"}},
    {"A13", {"自动音频编码器"}},
    {"A14", {"MP2音频编码器", "MP3音频编码器", "Flac音频编码器", "AAC音频编码器", "AC3音频编码器"}},
    {"A15", {"WMV音频编码器"}},
    {"A16", {"ASF音频编码器1", "ASF音频编码器2"}},
    {"A17", {"AMR音频编码器"}},
    {"K1", {"16", "24", "32", "40", "48", "56", "64", "80", "96", "112", "128", "144", "160", "192", "224", "256", "320"}},
    {"K2", {"64", "96", "128"}},
    {"K3", {"64", "96", "128", "144", "160", "192", "224", "256", "320"}},
    {"K4", {"自动音频比特率"}},
    {"K5", {"4.75", "5.15", "5.9", "6.7", "7.4", "7.95", "10.2", "12.2"}},
    {"H1", {"11025", "22050", "44100", "48000"}},
    {"H2", {"11025", "22050", "32000", "44100", "48000"}},
    {"H3", {"11025", "16000", "22050", "32000", "44100", "48000"}},
    {"H4", {"11025", "22050", "44100"}},
    {"H5", {"24000"}},
    {"H6", {"24000", "32000", "44100", "48000"}},
    {"H7", {"44100", "48000"}},
    {"H8", {"自动音频采样率"}},
    {"H9", {"11025", "22050", "44100", "44100", "48000"}},
    {"H10", {"8000"}},
    {"M1", {"无"}},
    {"M2", {"普通视频4:3模式", "宽屏视频16:9模式"}},
    {"L1", {"无声音", "音量降低90%", "音量降低80%", "音量降低70%", "音量降低60%", "音量降低50%", "音量降低40%", "音量降低30%", "音量降低20%", "音量降低10%", "音量保持不变", "音量增加10%", "音量增加20%", "音量增加30%", "音量增加40%", "音量增加50%", "音量增加50%", "音量增加60%", "音量增加80%", "音量增加90%", "音量增加1倍", "音量增加1.5倍", "音量增加2倍", "音量增加3倍", "音量增加4倍", "音量增加5倍", "音量增加6倍", "音量增加7倍"}},
    {"N1", {"立体声", "单声道"}},
    {"N2", {"单声道"}},
};

// Code, then the list and preselected item of each control in dialog order:
// video encoder, video bit rate, frame size, frame rate, audio encoder, audio bit rate,
// sample rate, scaling mode, volume, channels.
const TTargetPresetRow kTargetPresets[] = {
    {300, "V1/0 B1/0 S1/0 R1/0 A1/0 K1/10 H1/3 M1/0 L1/10 N1/0"},
    {301, "V1/0 B1/0 S1/0 R1/0 A1/0 K1/8 H1/2 M1/0 L1/10 N1/0"},
    {302, "V1/0 B1/0 S1/0 R1/0 A1/0 K1/13 H1/3 M1/0 L1/10 N1/0"},
    {303, "V1/0 B1/0 S1/0 R1/0 A1/0 K1/6 H1/1 M1/0 L1/10 N1/0"},
    {304, "V1/0 B1/0 S1/0 R1/0 A2/0 K1/10 H1/2 M1/0 L1/10 N1/0"},
    {305, "V1/0 B1/0 S1/0 R1/0 A2/0 K1/13 H1/3 M1/0 L1/10 N1/0"},
    {306, "V1/0 B1/0 S1/0 R1/0 A2/0 K1/6 H1/1 M1/0 L1/10 N1/0"},
    {307, "V1/0 B1/0 S1/0 R1/0 A3/0 K1/10 H1/3 M1/0 L1/10 N1/0"},
    {308, "V1/0 B1/0 S1/0 R1/0 A3/0 K1/14 H1/3 M1/0 L1/10 N1/0"},
    {309, "V1/0 B1/0 S1/0 R1/0 A4/0 K1/10 H1/3 M1/0 L1/10 N1/0"},
    {310, "V1/0 B1/0 S1/0 R1/0 A4/0 K1/10 H1/3 M1/0 L1/10 N1/0"},
    {311, "V1/0 B1/0 S1/0 R1/0 A5/0 K1/10 H1/3 M1/0 L1/10 N1/0"},
    {312, "V1/0 B1/0 S1/0 R1/0 A6/0 K1/10 H1/3 M1/0 L1/10 N1/0"},
    {313, "V1/0 B1/0 S1/0 R1/0 A7/0 K1/10 H1/3 M1/0 L1/10 N1/0"},
    {314, "V1/0 B1/0 S1/0 R1/0 A3/0 K1/10 H1/3 M1/0 L1/10 N1/0"},
    {315, "V1/0 B1/0 S1/0 R1/0 A8/0 K1/10 H2/3 M1/0 L1/10 N1/0"},
    {316, "V1/0 B1/0 S1/0 R1/0 A9/0 K1/10 H1/3 M1/0 L1/10 N1/0"},
    {317, "V1/0 B1/0 S1/0 R1/0 A4/0 K1/10 H1/3 M1/0 L1/10 N1/0"},
    {318, "V1/0 B1/0 S1/0 R1/0 A2/0 K1/10 H1/3 M1/0 L1/10 N1/0"},
    {100, "V2/0 B2/4 S2/0 R2/9 A10/0 K1/10 H3/4 M2/1 L1/10 N1/0"},
    {101, "V3/0 B2/6 S2/0 R2/0 A10/0 K1/13 H3/5 M2/1 L1/10 N1/0"},
    {102, "V4/1 B3/6 S2/11 R3/6 A11/0 K1/10 H3/4 M2/1 L1/10 N1/0"},
    {103, "V2/1 B2/5 S2/0 R2/9 A11/0 K1/10 H3/4 M2/1 L1/10 N1/0"},
    {104, "V4/1 B3/7 S2/15 R3/6 A11/2 K1/10 H3/4 M2/1 L1/10 N1/0"},
    {105, "V4/1 B4/5 S2/20 R3/7 A11/0 K1/10 H3/4 M2/1 L1/10 N1/0"},
    {106, "V5/0 B2/4 S2/0 R2/0 A12/0 K1/10 H1/1 M2/1 L1/10 N1/0"},
    {107, "V6/0 B5/4 S2/0 R2/0 A11/2 K1/10 H4/1 M2/1 L1/10 N1/0"},
    {108, "V3/0 B2/6 S2/0 R2/0 A11/2 K1/10 H3/4 M2/1 L1/10 N1/0"},
    {109, "V4/1 B3/7 S2/0 R3/6 A11/0 K1/10 H3/4 M2/1 L1/10 N1/0"},
    {110, "V3/3 B2/7 S2/17 R2/11 A11/0 K1/10 H3/4 M2/1 L1/10 N1/0"},
    {111, "V4/4 B3/7 S2/15 R3/6 A10/0 K1/10 H3/4 M2/0 L1/10 N1/0"},
    {112, "V4/1 B3/7 S2/15 R3/6 A11/0 K1/10 H3/4 M2/0 L1/10 N1/0"},
    {113, "V4/4 B6/9 S2/20 R3/8 A10/0 K1/10 H3/4 M2/1 L1/10 N1/0"},
    {114, "V3/1 B2/6 S2/20 R2/10 A10/0 K1/10 H3/4 M2/1 L1/10 N1/0"},
    {115, "V3/2 B7/6 S3/13 R2/10 A10/0 K1/10 H3/4 M2/1 L1/10 N1/0"},
    {116, "V4/1 B3/8 S4/0 R3/6 A11/0 K1/10 H3/4 M2/1 L1/10 N1/0"},
    {117, "V6/4 B5/5 S5/6 R2/0 A10/0 K1/10 H4/1 M2/1 L1/10 N1/0"},
    {118, "V4/2 B3/7 S2/15 R3/7 A11/2 K1/10 H3/4 M2/1 L1/10 N1/0"},
    {119, "V7/4 B2/6 S2/17 R2/10 A11/0 K1/10 H3/4 M2/1 L1/10 N1/0"},
    {1, "V8/0 B8/2 S6/3 R2/9 A11/0 K1/10 H3/4 M2/0 L1/10 N1/0"},
    {2, "V8/0 B8/2 S6/3 R2/9 A11/0 K1/10 H3/4 M2/0 L1/10 N1/0"},
    {3, "V8/0 B8/2 S6/3 R2/9 A11/0 K1/10 H3/4 M2/0 L1/10 N1/0"},
    {4, "V9/0 B9/2 S7/0 R4/2 A4/0 K2/2 H5/0 M2/0 L1/10 N1/0"},
    {5, "V10/0 B10/3 S8/4 R5/5 A4/0 K2/2 H6/3 M2/0 L1/10 N1/0"},
    {6, "V6/0 B11/2 S9/3 R3/6 A4/0 K2/2 H6/3 M2/0 L1/10 N1/0"},
    {7, "V6/0 B11/2 S9/3 R3/6 A4/0 K2/2 H6/3 M2/0 L1/10 N1/0"},
    {8, "V6/0 B11/2 S9/3 R3/6 A4/0 K2/2 H6/3 M2/0 L1/10 N1/0"},
    {9, "V6/0 B11/2 S9/3 R3/6 A4/0 K2/2 H6/3 M2/0 L1/10 N1/0"},
    {10, "V6/0 B12/3 S9/3 R3/6 A11/0 K1/10 H3/4 M2/0 L1/10 N1/0"},
    {11, "V6/4 B11/2 S9/3 R3/6 A11/0 K3/2 H7/1 M2/0 L1/10 N1/0"},
    {12, "V6/0 B12/3 S9/3 R3/6 A11/0 K1/10 H3/4 M2/0 L1/10 N1/0"},
    {13, "V11/0 B8/2 S6/3 R2/9 A11/0 K1/10 H4/1 M2/0 L1/10 N1/0"},
    {14, "V12/0 B8/2 S6/3 R2/9 A11/0 K1/10 H4/1 M2/0 L1/10 N1/0"},
    {15, "V13/0 B8/2 S6/0 R2/0 A13/0 K4/0 H8/0 M2/0 L1/10 N1/0"},
    {16, "V6/0 B8/2 S6/3 R2/9 A11/0 K1/10 H4/1 M2/0 L1/10 N1/0"},
    {17, "V5/0 B8/2 S6/3 R2/9 A10/0 K1/10 H1/1 M2/0 L1/10 N1/0"},
    {18, "V14/0 B8/2 S6/3 R6/9 A14/0 K1/10 H2/3 M2/0 L1/10 N1/0"},
    {19, "V15/0 B8/2 S6/13 R2/9 A11/0 K1/10 H9/3 M2/0 L1/10 N1/0"},
    {20, "V16/0 B8/2 S6/7 R2/9 A11/0 K1/10 H1/3 M2/0 L1/10 N1/0"},
    {21, "V17/0 B8/2 S6/3 R2/9 A11/0 K1/10 H1/3 M2/0 L1/10 N1/0"},
    {22, "V18/0 B8/2 S6/3 R2/9 A15/0 K1/10 H1/3 M2/0 L1/10 N1/0"},
    {23, "V19/0 B8/2 S6/3 R2/9 A16/0 K1/10 H1/3 M2/0 L1/10 N1/0"},
    {24, "V20/0 B13/8 S6/3 R2/0 A2/0 K1/10 H3/4 M2/0 L1/10 N1/0"},
    {200, "V1/0 B1/0 S1/0 R1/0 A2/0 K1/10 H1/3 M1/0 L1/10 N1/0"},
    {201, "V1/0 B1/0 S1/0 R1/0 A1/0 K1/10 H1/3 M1/0 L1/10 N1/0"},
    {202, "V1/0 B1/0 S1/0 R1/0 A3/0 K1/10 H1/3 M1/0 L1/10 N1/0"},
    {203, "V1/0 B1/0 S1/0 R1/0 A4/0 K1/10 H1/3 M1/0 L1/10 N1/0"},
    {204, "V1/0 B1/0 S1/0 R1/0 A7/0 K1/10 H1/3 M1/0 L1/10 N1/0"},
    {205, "V1/0 B1/0 S1/0 R1/0 A5/0 K1/10 H1/3 M1/0 L1/10 N1/0"},
    {206, "V1/0 B1/0 S1/0 R1/0 A8/0 K1/10 H2/3 M1/0 L1/10 N1/0"},
    {207, "V1/0 B1/0 S1/0 R1/0 A9/0 K1/10 H1/3 M1/0 L1/10 N1/0"},
    {208, "V1/0 B1/0 S1/0 R1/0 A6/0 K1/10 H1/3 M1/0 L1/10 N1/0"},
    {209, "V1/0 B1/0 S1/0 R1/0 A17/0 K5/4 H10/0 M1/0 L1/10 N2/0"},
};

// FindVideoLabel compares the label column exactly, so spacing inside a label counts. The disc
// rows carry an empty codec and tag plus a disc and norm. The FLASH, FLV, QuickTime and no-video
// rows carry an empty codec with no tag.
const TVideoLabel kVideoLabels[] = {
    // label                       codec         tag      format   disc    norm
    {"Divx 5 视频压缩器",          "mpeg4",      "DX50",  nullptr, nullptr, nullptr},
    {"XviD 视频压缩器1",           "mpeg4",      "XVID",  nullptr, nullptr, nullptr},
    {"XviD 视频压缩器2",           "libxvid",    nullptr, nullptr, nullptr, nullptr},
    {"Divx 视频压缩器",            "msmpeg4",    nullptr, nullptr, nullptr, nullptr},
    {"MPEG4 视频压缩器",           "mpeg4",      nullptr, nullptr, nullptr, nullptr},
    // The label without the space names the same encoder, so that its targets honour
    // the MPEG-4 bit-rate lists instead of getting the container's default codec.
    {"MPEG4视频压缩器",            "mpeg4",      nullptr, nullptr, nullptr, nullptr},
    {"H264/AVC高清视频压缩器",     "libx264",    nullptr, nullptr, nullptr, nullptr},
    {"Mjpeg 视频压缩器",           "mjpeg",      nullptr, nullptr, nullptr, nullptr},
    {"RM视频压缩器1",              "rv10",       nullptr, nullptr, nullptr, nullptr},
    {"RM视频压缩器2",              "rv20",       nullptr, nullptr, nullptr, nullptr},
    {"WMV视频压缩器",              "wmv2",       nullptr, nullptr, nullptr, nullptr},
    {"MPEG视频压缩器",             "mpeg1video", nullptr, nullptr, nullptr, nullptr},
    {"ASF视频压缩器",              "msmpeg4",    nullptr, "asf",   nullptr, nullptr},
    {"FLASH格式视频压缩器",        "",           nullptr, nullptr, nullptr, nullptr},
    {"FLV格式视频压缩器",          "",           nullptr, nullptr, nullptr, nullptr},
    {"QuickTime视频压缩器",        "",           nullptr, nullptr, nullptr, nullptr},
    {"该格式无视频",               "",           nullptr, nullptr, nullptr, nullptr},
    {"PAL_DVD视频压缩器",          "",           "",      nullptr, "dvd",   "PAL"},
    {"NTSC_DVD视频压缩器",         "",           "",      nullptr, "dvd",   "NTSC"},
    {"PAL_SVCD视频压缩器",         "",           "",      nullptr, "svcd",  "PAL"},
    {"NTSC_SVCD视频压缩器",        "",           "",      nullptr, "svcd",  "NTSC"},
    {"PAL_VCD视频压缩器",          "",           "",      nullptr, "vcd",   "PAL"},
    {"NTSC_VCD视频压缩器",         "",           "",      nullptr, "vcd",   "NTSC"},
};

// Audio encoder labels mapped to encoder names for AudioLabelCodec. Several labels share one name:
// the WMA, WMV and first ASF labels all give "wmav2". Some labels map to an empty name.
const struct {
    const char* label;
    const char* codec;
} kAudioLabels[] = {
    {"MP3音频编码器", "libmp3lame"},
    {"Flac音频编码器", "flac"},
    // The libraries have no "libfaac"; their own AAC encoder takes its place.
    {"AAC音频编码器", "aac"},
    {"AC3音频编码器", "ac3"},
    {"WMA音频编码器", "wmav2"},
    {"WMV音频编码器", "wmav2"},
    {"ASF音频编码器1", "wmav2"},
    {"ASF音频编码器2", "wmav1"},
    {"OGG音频编码器", "libvorbis"},
    {"AMR音频编码器", "libopencore_amrnb"},
    {"自动音频编码器", "AUTO"},
    {"WAVE音频编码器", ""},
    {"RM音频编码器", ""},
    {"MP2音频编码器", ""},
    {"无", ""},
};

// Volume items on a scale where 256 keeps the level. Each value is 256 scaled and rounded: 90%
// lower is 25.6 → 26, 70% lower is 76.8 → 77, and "增加1.5倍" is 2.5 × 256 = 640.
const struct {
    const char* item;
    // 0 is the silent item. VolumeOfItem reserves -1 for items missing from the table.
    int volume;
} kVolumes[] = {
    {"无声音", 0},        {"音量降低90%", 26},   {"音量降低80%", 51},   {"音量降低70%", 77},
    {"音量降低60%", 102}, {"音量降低50%", 128},  {"音量降低40%", 154},  {"音量降低30%", 179},
    {"音量降低20%", 205}, {"音量降低10%", 230},  {"音量保持不变", 256}, {"音量增加10%", 282},
    {"音量增加20%", 307}, {"音量增加30%", 333},  {"音量增加40%", 358},  {"音量增加50%", 384},
    {"音量增加60%", 410}, {"音量增加70%", 435},  {"音量增加80%", 461},  {"音量增加90%", 486},
    {"音量增加1倍", 512}, {"音量增加1.5倍", 640}, {"音量增加2倍", 768}, {"音量增加3倍", 1024},
    {"音量增加4倍", 1280}, {"音量增加5倍", 1536}, {"音量增加6倍", 1792}, {"音量增加7倍", 2048},
};

// Video encoder changes that replace a list: the targets, the encoder labels, the list.
const struct {
    // Target codes this row applies to. ListForEncoderChange uses the row only when one of these
    // codes and one of the labels below both match.
    std::vector<int> codes;
    // Video encoder labels, compared exactly against the newly chosen encoder's label.
    std::vector<std::string> labels;
    // The one control whose list the row replaces.
    TPresetControl control;
    const char* listName; // a list of the table, or nullptr for the items that follow
    // Used only when listName is nullptr. Rows that name a list leave this empty.
    std::vector<std::string> items;
    // Preselected index into the replacement list. For example, 8 in B13 is "3000 kbps(高质量)".
    int selected;
} kEncoderChangeLists[] = {
    {{1, 2, 3}, {"Mjpeg 视频压缩器"}, TPresetControl::VideoBitRate, "B13", {}, 8},
    {{1, 2, 3},
     {"MPEG4 视频压缩器", "XviD 视频压缩器1", "XviD 视频压缩器2", "Divx 视频压缩器", "Divx 5 视频压缩器",
      "H264/AVC高清视频压缩器"},
     TPresetControl::VideoBitRate, "B8", {}, 2},
    {{100, 101}, {"MPEG4视频压缩器", "H263高清视频压缩器", "Divx 视频压缩器"}, TPresetControl::FrameSize, nullptr,
     {"128*96", "176*144", "352*288", "740*567"}, 1},
    {{100, 101}, {"XviD 视频压缩器1", "XviD 视频压缩器2", "Divx 5 视频压缩器"}, TPresetControl::FrameSize, nullptr,
     {"112*96", "128*96", "160*112", "160*120", "176*144", "192*144", "208*176", "220*176", "320*208", "320*224",
      "320*240"},
     4},
};
// clang-format on

} // namespace

// The chooser's tabs, built once on first call. Each tab's two numbers agree with the first code
// and length of one run of kTargets rows: 300 and 19 match codes 300 to 318, and 1 and 24 match
// codes 1 to 24.
const std::array<TChooserTab, 4>& ChooserTabs()
{
    static const std::array<TChooserTab, 4> kTabs = {{
        {"WMA格式及常用格式", 300, 19},
        {"智能设备常用视频格式", 100, 20},
        {"更多电脑常用视频格式", 1, 24},
        {"更多音频格式", 200, 10},
    }};
    return kTabs;
}

// A copy of kTargets in table order, not sorted by code: the 300s come first, then the 100s, then
// 1 to 24, then the 200s. The copy is made once on first call, and the reference stays valid for
// the rest of the run.
const std::vector<TTarget>& Targets()
{
    static const std::vector<TTarget> kAll(std::begin(kTargets), std::end(kTargets));
    return kAll;
}

// Linear search by code. Returns a pointer into the static table, which lives for the whole run,
// or nullptr for an unknown code such as 25.
const TTarget* FindTarget(int code)
{
    for (const TTarget& target : kTargets) {
        if (target.code == code)
            return &target;
    }
    return nullptr;
}

// An unknown name such as "V99" returns a reference to an empty list instead of failing, so
// callers can always bind the result. TargetPresets then yields empty items for such a cell.
const std::vector<std::string>& PresetList(const std::string& name)
{
    for (const TPresetList& list : kPresetLists) {
        // Compares the std::string to the C string by content, so only an exact name matches.
        if (name == list.name)
            return list.items;
    }
    // Static, so the returned reference outlives the call like the table's own lists.
    static const std::vector<std::string> kNone;
    return kNone;
}

// Builds one choice per control for a target from its kTargetPresets row. Returns nullopt when the
// code has no row.
std::optional<std::array<TPresetChoice, PRESET_CONTROL_COUNT>> TargetPresets(int code)
{
    for (const TTargetPresetRow& row : kTargetPresets) {
        // Only the first row with a matching code is used.
        if (row.code != code)
            continue;
        std::array<TPresetChoice, PRESET_CONTROL_COUNT> choices;
        // The stream splits the lists string on whitespace into "list/index" cells.
        std::istringstream cells(row.lists);
        std::string cell;
        for (TPresetChoice& choice : choices) {
            // Reads the next cell. Every row holds ten cells, one per control in the dialog order
            // given above the table.
            cells >> cell;
            const size_t slash = cell.find('/');
            // The list name is everything before the slash. PresetList resolves it, so "H3" gives
            // the six sample rates of H3.
            choice.items = PresetList(cell.substr(0, slash));
            // atoi reads the digits after the slash: "R2/10" gives 10, and for target 209 "K5/4"
            // selects "7.4".
            choice.selected = std::atoi(cell.c_str() + slash + 1);
        }
        return choices;
    }
    return std::nullopt;
}

// Exact match on the label column. Returns a pointer into the static table, or nullptr for a label
// the table lacks.
const TVideoLabel* FindVideoLabel(const std::string& label)
{
    for (const TVideoLabel& row : kVideoLabels) {
        if (label == row.label)
            return &row;
    }
    return nullptr;
}

// Returns nullptr for a label missing from the table and "" for a listed label with no encoder
// name, such as "WAVE音频编码器", so the two cases stay apart. "自动音频编码器" gives "AUTO".
const char* AudioLabelCodec(const std::string& label)
{
    for (const auto& row : kAudioLabels) {
        if (label == row.label)
            return row.codec;
    }
    return nullptr;
}

// Loudness items in display order, built once on first call. The off item "关" carries 0.0.
const std::vector<TLoudnessItem>& LoudnessItems()
{
    static const std::vector<TLoudnessItem> items = {
        {"关", 0.0},
        {"-23 LUFS（广播电视）", -23.0},
        {"-16 LUFS（播客、手机）", -16.0},
        {"-14 LUFS（网络流媒体）", -14.0},
    };
    return items;
}

// Returns an item's target loudness in LUFS. An unknown item reads 0.0, the same as the off item.
double LoudnessOfItem(const std::string& item)
{
    for (const TLoudnessItem& row : LoudnessItems()) {
        if (item == row.item)
            return row.target_lufs;
    }
    return 0.0;
}

// Returns the volume on the 256 scale. -1 marks an item missing from kVolumes and is kept apart
// from 0, the silent item.
int VolumeOfItem(const std::string& item)
{
    for (const auto& row : kVolumes) {
        if (item == row.item)
            return row.volume;
    }
    return -1;
}

// Finds the list to put on one control when the video encoder of target code changes to
// encoderLabel. Returns nullopt when no row matches.
std::optional<TListReplacement> ListForEncoderChange(int code, const std::string& encoderLabel)
{
    // Rows are tried in table order and the first full match wins. For codes 1 to 3, the Mjpeg row
    // is tested before the row for the other encoders.
    for (const auto& row : kEncoderChangeLists) {
        bool codeMatches = false;
        // Scans every code without stopping early; the OR keeps any match.
        for (int c : row.codes)
            codeMatches = codeMatches || c == code;
        bool labelMatches = false;
        for (const std::string& label : row.labels)
            labelMatches = labelMatches || label == encoderLabel;
        // Both must match. Code 100 with "Mjpeg 视频压缩器" matches no row, since that label's row
        // covers only codes 1, 2 and 3.
        if (!codeMatches || !labelMatches)
            continue;
        // A named list is resolved through PresetList; otherwise the row's own items are used. For
        // example, code 100 with "XviD 视频压缩器1" returns the inline frame sizes with index 4,
        // "176*144".
        return TListReplacement{row.control, {row.listName ? PresetList(row.listName) : row.items, row.selected}};
    }
    return std::nullopt;
}

// Returns how a video frame is fitted: "" for an unknown or audio-only code, "pad" for the codes
// in kFixedFrames, and "turn" for other video targets. So 19 gives "pad", 1 gives "turn" and 300
// gives "".
const char* PictureFitOf(int code)
{
    // Discs (DVD, SVCD, VCD) and the targets made for television sets: Apple TV, the
    // television and set-top box formats.
    static const int kFixedFrames[] = {19, 20, 21, 9, 113, 114, 115, 116, 118, 119};
    // Goes through FindTarget, so a code with no catalogue entry gets "" just like an audio-only
    // one.
    const TTarget* target = FindTarget(code);
    // Audio-only targets have no picture to fit.
    if (target == nullptr || target->audioOnly)
        return "";
    for (const int fixed : kFixedFrames) {
        if (fixed == code)
            return "pad";
    }
    // Every other video target, such as the phone and computer formats, gets "turn".
    return "turn";
}

} // namespace qv::app

<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>CaptureCard</name>
    <message>
        <source>键盘</source>
        <translation>Keyboard</translation>
    </message>
    <message>
        <source>开启权限</source>
        <translation>Grant Permission</translation>
    </message>
    <message>
        <source>查看说明</source>
        <translation>Learn More</translation>
    </message>
</context>
<context>
    <name>ConsoleCard</name>
    <message>
        <source>游戏机</source>
        <translation>Console</translation>
    </message>
    <message>
        <source>重置虚拟手柄</source>
        <translation>Reset Virtual Controller</translation>
    </message>
    <message>
        <source>已连接但按键没反应（常见于游戏机休眠唤醒后）时点这里</source>
        <translation>Use this when connected but presses do nothing (often after the console wakes from sleep)</translation>
    </message>
    <message>
        <source>IP 地址</source>
        <translation>IP address</translation>
    </message>
    <message>
        <source>连接</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>自动查找</source>
        <translation>Search</translation>
    </message>
    <message>
        <source>打开网络设置</source>
        <translation>Open Network Settings</translation>
    </message>
    <message>
        <source>响应 %1 ms · 上次回复 %2 秒前</source>
        <translation>Response %1 ms · last reply %2 s ago</translation>
    </message>
    <message>
        <source>响应 %1 ms</source>
        <translation>Response %1 ms</translation>
    </message>
    <message>
        <source>复制诊断报告</source>
        <translation>Copy Diagnostic Report</translation>
    </message>
    <message>
        <source>选择游戏机</source>
        <translation>Choose Console</translation>
    </message>
    <message>
        <source>游戏机的名字</source>
        <translation>Console name</translation>
    </message>
    <message>
        <source>完成</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>改名</source>
        <translation>Rename</translation>
    </message>
    <message>
        <source>忘记</source>
        <translation>Forget</translation>
    </message>
</context>
<context>
    <name>GamepadCard</name>
    <message>
        <source>手柄</source>
        <translation>Gamepads</translation>
    </message>
    <message>
        <source>用手柄玩</source>
        <translation>Play with Gamepads</translation>
    </message>
    <message>
        <source>没有连接手柄</source>
        <translation>No gamepad attached</translation>
    </message>
    <message>
        <source>看到了 %1，但没有权限读取它</source>
        <translation>%1 is attached, but Tovrin may not read it</translation>
    </message>
    <message>
        <source>连发按键</source>
        <translation>Turbo button</translation>
    </message>
    <message>
        <source>手柄的连发按键</source>
        <translation>Controllers&apos; turbo button</translation>
    </message>
    <message>
        <source>手柄连发速度（每秒次数）</source>
        <translation>Controllers&apos; turbo rate (presses per second)</translation>
    </message>
    <message>
        <source>%1 次/秒</source>
        <translation>%1 per second</translation>
    </message>
</context>
<context>
    <name>IdleInhibitor</name>
    <message>
        <source>正在用 Tovrin 玩游戏</source>
        <translation>Playing a game with Tovrin</translation>
    </message>
</context>
<context>
    <name>KeyChip</name>
    <message>
        <source>解除绑定</source>
        <translation>Unbind</translation>
    </message>
</context>
<context>
    <name>KeyMapView</name>
    <message>
        <source>点 + 然后按一个键来绑定，按 Esc 取消。开关快捷键可以带 Ctrl、Alt、Shift、Super。一个键只做一件事；同一个按钮可以绑多个键。</source>
        <translation>Click + and press a key to bind it; Esc cancels. The toggle shortcut may include Ctrl, Alt, Shift and Super. A key does one thing; a button can have several keys.</translation>
    </message>
    <message>
        <source>开关键盘接管</source>
        <translation>Toggle Keyboard Capture</translation>
    </message>
    <message>
        <source>更换</source>
        <translation>Change</translation>
    </message>
    <message>
        <source>预设</source>
        <translation>Presets</translation>
    </message>
    <message>
        <source>套用预设</source>
        <translation>Apply Preset</translation>
    </message>
    <message>
        <source>没有自己键位的游戏都用默认键位。</source>
        <translation>Every game without a map of its own uses the default map.</translation>
    </message>
    <message>
        <source>在这个游戏里用它自己的键位；预设和开关快捷键对所有游戏都一样。</source>
        <translation>This game plays with its own map; the presets and the capture shortcut are the same for every game.</translation>
    </message>
    <message>
        <source>这个游戏还在用默认键位：一改就为它单独保存一份。</source>
        <translation>This game still uses the default map: the first change saves a map of its own.</translation>
    </message>
    <message>
        <source>编辑</source>
        <translation>Edit</translation>
    </message>
    <message>
        <source>默认键位</source>
        <translation>Default Map</translation>
    </message>
    <message>
        <source>%1 的键位</source>
        <translation>Map of %1</translation>
    </message>
    <message>
        <source>改回默认键位</source>
        <translation>Back to Default Map</translation>
    </message>
    <message>
        <source>连发速度</source>
        <translation>Turbo rate</translation>
    </message>
    <message>
        <source>连发速度（每秒次数）</source>
        <translation>Turbo rate (presses per second)</translation>
    </message>
    <message>
        <source>%1 次/秒</source>
        <translation>%1 per second</translation>
    </message>
    <message>
        <source>连发</source>
        <translation>Turbo</translation>
    </message>
    <message>
        <source>%1 连发</source>
        <translation>%1 turbo</translation>
    </message>
</context>
<context>
    <name>KeyNames</name>
    <message>
        <source>空格</source>
        <translation>Space</translation>
    </message>
    <message>
        <source>回车</source>
        <translation>Enter</translation>
    </message>
    <message>
        <source>Tab</source>
        <translation>Tab</translation>
    </message>
    <message>
        <source>退格</source>
        <translation>Backspace</translation>
    </message>
    <message>
        <source>⌦</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>Esc</source>
        <translation>Esc</translation>
    </message>
    <message>
        <source>左Shift</source>
        <translation>Left Shift</translation>
    </message>
    <message>
        <source>右Shift</source>
        <translation>Right Shift</translation>
    </message>
    <message>
        <source>左Ctrl</source>
        <translation>Left Ctrl</translation>
    </message>
    <message>
        <source>右Ctrl</source>
        <translation>Right Ctrl</translation>
    </message>
    <message>
        <source>左Alt</source>
        <translation>Left Alt</translation>
    </message>
    <message>
        <source>右Alt</source>
        <translation>Right Alt</translation>
    </message>
    <message>
        <source>左Super</source>
        <translation>Left Super</translation>
    </message>
    <message>
        <source>右Super</source>
        <translation>Right Super</translation>
    </message>
    <message>
        <source>Caps</source>
        <translation>Caps Lock</translation>
    </message>
    <message>
        <source>fn</source>
        <translation>Fn</translation>
    </message>
    <message>
        <source>Home</source>
        <translation>Home</translation>
    </message>
    <message>
        <source>End</source>
        <translation>End</translation>
    </message>
    <message>
        <source>PgUp</source>
        <translation>Page Up</translation>
    </message>
    <message>
        <source>PgDn</source>
        <translation>Page Down</translation>
    </message>
    <message>
        <source>小键盘 Enter</source>
        <translation>Keypad Enter</translation>
    </message>
    <message>
        <source>小键盘 0</source>
        <translation>Keypad 0</translation>
    </message>
    <message>
        <source>小键盘 1</source>
        <translation>Keypad 1</translation>
    </message>
    <message>
        <source>小键盘 2</source>
        <translation>Keypad 2</translation>
    </message>
    <message>
        <source>小键盘 3</source>
        <translation>Keypad 3</translation>
    </message>
    <message>
        <source>小键盘 4</source>
        <translation>Keypad 4</translation>
    </message>
    <message>
        <source>小键盘 5</source>
        <translation>Keypad 5</translation>
    </message>
    <message>
        <source>小键盘 6</source>
        <translation>Keypad 6</translation>
    </message>
    <message>
        <source>小键盘 7</source>
        <translation>Keypad 7</translation>
    </message>
    <message>
        <source>小键盘 8</source>
        <translation>Keypad 8</translation>
    </message>
    <message>
        <source>小键盘 9</source>
        <translation>Keypad 9</translation>
    </message>
    <message>
        <source>键 %u</source>
        <translation>Key %u</translation>
    </message>
</context>
<context>
    <name>KeyboardPermissionDialog</name>
    <message>
        <source>键盘权限</source>
        <translation>Keyboard Permission</translation>
    </message>
    <message>
        <source>在 X11 桌面上，Tovrin 不需要任何权限就能在所有应用里接管键盘。在 Wayland 桌面上，它需要读取键盘设备并创建一个虚拟键盘。</source>
        <translation>On an X11 desktop, Tovrin takes the keyboard in every application without any permission. On a Wayland desktop, it needs to read the keyboard devices and create a virtual keyboard.</translation>
    </message>
    <message>
        <source>为此需要安装一条 udev 规则（需要管理员密码），让当前登录的用户可以访问键盘设备和 /dev/uinput。注意：规则生效后，这个用户运行的任何程序都能读取按键、模拟输入。</source>
        <translation>For that, a udev rule is installed (this needs the administrator password) that gives the logged-in user access to the keyboard devices and /dev/uinput. Note: once the rule is in effect, any program this user runs can read key presses and simulate input.</translation>
    </message>
    <message>
        <source>规则生效后不用重新登录：Tovrin 每秒检查一次，权限一到就会自动切换到全局接管。</source>
        <translation>No need to log in again once the rule is in effect: Tovrin checks every second and switches to system-wide capture as soon as it has the permission.</translation>
    </message>
    <message>
        <source>我同意，安装规则</source>
        <translation>I Agree, Install the Rule</translation>
    </message>
</context>
<context>
    <name>LinkBar</name>
    <message>
        <source>一键连接</source>
        <translation>Link</translation>
    </message>
</context>
<context>
    <name>MacroScript</name>
    <message>
        <source>LOOP 和 END 要各占一行：“%1”不应写在这里</source>
        <translation>LOOP and END each take a line of their own: “%1” does not belong here</translation>
    </message>
    <message>
        <source>宏太长：最多 %1 个字符</source>
        <translation>The macro is too long: at most %1 characters</translation>
    </message>
    <message>
        <source>这里永远执行不到：第 %1 行的 LOOP 没有次数，会一直重复。给它写上次数，或把这里的内容移到它前面</source>
        <translation>This is never reached: the LOOP on line %1 has no count and repeats until stopped. Give it a count, or move this before it</translation>
    </message>
    <message>
        <source>LOOP 的次数“%1”不对：应写 1 到 %2 的整数；一直重复就只写 LOOP</source>
        <translation>“%1” is not a valid LOOP count: write a whole number from 1 to %2, or just LOOP to repeat until stopped</translation>
    </message>
    <message>
        <source>循环嵌套太深：最多套 %1 层</source>
        <translation>Loops are nested too deep: at most %1 levels</translation>
    </message>
    <message>
        <source>这个 END 前面没有对应的 LOOP</source>
        <translation>This END has no LOOP before it to close</translation>
    </message>
    <message>
        <source>循环是空的：在 LOOP 和 END 之间至少写一步</source>
        <translation>The loop is empty: write at least one step between LOOP and END</translation>
    </message>
    <message>
        <source>“%1”写在了时长之后：一行只写一个时长，放在最后</source>
        <translation>“%1” comes after the duration: a line has one duration, at its end</translation>
    </message>
    <message>
        <source>%1 在这一行写了两次：每个按键或摇杆一行只写一次</source>
        <translation>%1 appears twice on this line: name each button or stick once per line</translation>
    </message>
    <message>
        <source>“%1”不是摇杆位置：应写成 L_STICK@ 或 R_STICK@ 加上 x 和 y，各带正负号，在 -100 到 +100 之间（y 向上为正），如 L_STICK@-100+000（向左推到底）</source>
        <translation>“%1” is not a stick position: write L_STICK@ or R_STICK@ followed by x and y, each with a sign, from -100 to +100 (y is positive upward), such as L_STICK@-100+000 (fully left)</translation>
    </message>
    <message>
        <source>“%1”不是时长：应写成 0.5s、2s（秒，最多三位小数）或 250ms（整毫秒）</source>
        <translation>“%1” is not a duration: write 0.5s or 2s (seconds, at most three decimals) or 250ms (whole milliseconds)</translation>
    </message>
    <message>
        <source>时长 %1 超出范围：应大于 0，最长 %2</source>
        <translation>Duration %1 is out of range: it must be more than 0 and at most %2</translation>
    </message>
    <message>
        <source>“%1”不是按键也不是摇杆：按键有 A B X Y L R ZL ZR PLUS MINUS HOME CAPTURE LSTICK RSTICK DUP DDOWN DLEFT DRIGHT，摇杆写成 L_STICK@-100+000 这样</source>
        <translation>“%1” is neither a button nor a stick: the buttons are A B X Y L R ZL ZR PLUS MINUS HOME CAPTURE LSTICK RSTICK DUP DDOWN DLEFT DRIGHT, and a stick is written like L_STICK@-100+000</translation>
    </message>
    <message>
        <source>缺少时长：每一步最后要写按住多久，如 0.5s 或 250ms</source>
        <translation>Missing duration: end each step with how long it is held, such as 0.5s or 250ms</translation>
    </message>
    <message>
        <source>步骤太多：一个宏最多 %1 步</source>
        <translation>Too many steps: a macro has at most %1</translation>
    </message>
    <message>
        <source>这个 LOOP 没有对应的 END：在循环的最后一步后面加一行 END</source>
        <translation>This LOOP has no END: add a line END after the loop&apos;s last step</translation>
    </message>
</context>
<context>
    <name>MacroView</name>
    <message>
        <source>还没有宏。新建一个，或者录下你的操作。</source>
        <translation>No macros yet. Make one, or record what you play.</translation>
    </message>
    <message>
        <source>新建</source>
        <translation>New</translation>
    </message>
    <message>
        <source>导入…</source>
        <translation>Import…</translation>
    </message>
    <message>
        <source>导入宏</source>
        <translation>Import Macro</translation>
    </message>
    <message>
        <source>停止录制</source>
        <translation>Stop Recording</translation>
    </message>
    <message>
        <source>录制</source>
        <translation>Record</translation>
    </message>
    <message>
        <source>正在录制游戏机收到的一切操作，最长 10 分钟</source>
        <translation>Recording everything the console is told, for up to 10 minutes</translation>
    </message>
    <message>
        <source>宏的名字</source>
        <translation>Macro name</translation>
    </message>
    <message>
        <source>停止</source>
        <translation>Stop</translation>
    </message>
    <message>
        <source>播放</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>宏的内容</source>
        <translation>Macro text</translation>
    </message>
    <message>
        <source>播放遍数（0 为一直重复）</source>
        <translation>Passes per play (0 repeats until stopped)</translation>
    </message>
    <message>
        <source>一直重复</source>
        <translation>Until stopped</translation>
    </message>
    <message>
        <source>%1 遍</source>
        <translation>%1 times</translation>
    </message>
    <message>
        <source>按键触发</source>
        <translation>Key trigger</translation>
    </message>
    <message>
        <source>按键触发方式</source>
        <translation>How the key plays it</translation>
    </message>
    <message>
        <source>键</source>
        <translation>Key</translation>
    </message>
    <message>
        <source>导出…</source>
        <translation>Export…</translation>
    </message>
    <message>
        <source>导出宏</source>
        <translation>Export Macro</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>手机页面上也能播放和停止宏</source>
        <translation>Phones can play and stop macros on their page too</translation>
    </message>
    <message>
        <source>手柄按键</source>
        <translation>Controller button</translation>
    </message>
    <message>
        <source>触发这个宏的手柄按键</source>
        <translation>Controller button that triggers this macro</translation>
    </message>
    <message>
        <source>无</source>
        <translation>None</translation>
    </message>
</context>
<context>
    <name>MainView</name>
    <message>
        <source>控制台</source>
        <translation>Play</translation>
    </message>
    <message>
        <source>按键</source>
        <translation>Keys</translation>
    </message>
    <message>
        <source>宏</source>
        <translation>Macros</translation>
    </message>
</context>
<context>
    <name>PadAction</name>
    <message>
        <source>摇杆半推（慢走）</source>
        <translation>Half Tilt (Walk Slowly)</translation>
    </message>
    <message>
        <source>宏 %1</source>
        <translation>Macro %1</translation>
    </message>
</context>
<context>
    <name>PadButton</name>
    <message>
        <source>截图</source>
        <translation>Screenshot</translation>
    </message>
    <message>
        <source>按下左摇杆</source>
        <translation>Left Stick Click</translation>
    </message>
    <message>
        <source>按下右摇杆</source>
        <translation>Right Stick Click</translation>
    </message>
    <message>
        <source>十字键 ↑</source>
        <translation>D-Pad ↑</translation>
    </message>
    <message>
        <source>十字键 ↓</source>
        <translation>D-Pad ↓</translation>
    </message>
    <message>
        <source>十字键 ←</source>
        <translation>D-Pad ←</translation>
    </message>
    <message>
        <source>十字键 →</source>
        <translation>D-Pad →</translation>
    </message>
</context>
<context>
    <name>PhoneCard</name>
    <message>
        <source>手机当手柄</source>
        <translation>Phones as Controllers</translation>
    </message>
    <message>
        <source>手机连同一个 Wi-Fi，扫码或在浏览器打开：</source>
        <translation>With a phone on the same Wi-Fi, scan the code or open in its browser:</translation>
    </message>
    <message>
        <source>这台电脑没有连接局域网</source>
        <translation>This computer is not connected to a local network</translation>
    </message>
    <message>
        <source>横屏使用，不用装任何应用。可以和键盘同时玩。</source>
        <translation>Hold the phone sideways; there is nothing to install. Phones and the keyboard play together.</translation>
    </message>
    <message>
        <source>手机连不上？</source>
        <translation>Phone can&apos;t connect?</translation>
    </message>
    <message>
        <source>复制诊断报告</source>
        <translation>Copy Diagnostic Report</translation>
    </message>
</context>
<context>
    <name>RecordButton</name>
    <message>
        <source>按下一个键…</source>
        <translation>Press a key…</translation>
    </message>
    <message>
        <source>绑定一个键</source>
        <translation>Bind a key</translation>
    </message>
</context>
<context>
    <name>ScreenCard</name>
    <message>
        <source>游戏机画面</source>
        <translation>Console Screen</translation>
    </message>
    <message>
        <source>连接游戏机后，这里显示它的画面</source>
        <translation>Link the console to see its screen here</translation>
    </message>
    <message>
        <source>等输入停下后取画面…</source>
        <translation>Taking a picture once input rests…</translation>
    </message>
    <message>
        <source>还没有画面</source>
        <translation>No picture yet</translation>
    </message>
    <message>
        <source>%1 · 等输入停下后刷新</source>
        <translation>%1 · refreshes once input rests</translation>
    </message>
    <message>
        <source>自动刷新</source>
        <translation>Auto refresh</translation>
    </message>
    <message>
        <source>不自动刷新</source>
        <translation>No auto refresh</translation>
    </message>
    <message>
        <source>每 5 秒</source>
        <translation>Every 5 s</translation>
    </message>
    <message>
        <source>每 2 秒</source>
        <translation>Every 2 s</translation>
    </message>
    <message>
        <source>尽快</source>
        <translation>As fast as safe</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>保存…</source>
        <translation>Save…</translation>
    </message>
    <message>
        <source>保存游戏机画面</source>
        <translation>Save the Console&apos;s Screen</translation>
    </message>
    <message>
        <source>手机页面上也显示画面</source>
        <translation>Show the screen on the phone page too</translation>
    </message>
</context>
<context>
    <name>StickSide</name>
    <message>
        <source>左摇杆</source>
        <translation>Left Stick</translation>
    </message>
    <message>
        <source>右摇杆</source>
        <translation>Right Stick</translation>
    </message>
</context>
<context>
    <name>tovrin::AppModel</name>
    <message>
        <source>局域网里没找到游戏机。确认它醒着、连着同一个 Wi-Fi，并且启动的是装了 sys-botbase 的系统。Tovrin会继续在后台重试。</source>
        <translation>No console found on the local network. Make sure it is awake, on the same Wi-Fi and running a system with sys-botbase. Tovrin keeps trying in the background.</translation>
    </message>
    <message>
        <source>局域网里没找到。确认游戏机醒着、连着同一个 Wi-Fi，并且启动的是装了 sys-botbase 的系统。</source>
        <translation>Not found on the local network. Make sure the console is awake, on the same Wi-Fi and running a system with sys-botbase.</translation>
    </message>
    <message>
        <source>在 %1 找到了游戏机，但另一个程序正占用它：那个程序关掉后 Tovrin 就会连上</source>
        <translation>Found a console at %1, but another program is using it: Tovrin connects once that program closes.</translation>
    </message>
</context>
<context>
    <name>tovrin::FilePicker</name>
    <message>
        <source>宏 (*.txt)</source>
        <translation>Macros (*.txt)</translation>
    </message>
    <message>
        <source>所有文件 (*)</source>
        <translation>All files (*)</translation>
    </message>
</context>
<context>
    <name>tovrin::GamepadFront</name>
    <message>
        <source>不连发</source>
        <translation>No turbo</translation>
    </message>
</context>
<context>
    <name>tovrin::GamepadService</name>
    <message>
        <source>手柄</source>
        <translation>Gamepads</translation>
    </message>
    <message numerus="yes">
        <source>%n 个手柄已连接</source>
        <translation>
            <numerusform>%n gamepad attached</numerusform>
            <numerusform>%n gamepads attached</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 个手柄已连接（未启用）</source>
        <translation>
            <numerusform>%n gamepad attached (not in use)</numerusform>
            <numerusform>%n gamepads attached (not in use)</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>tovrin::KeyMap</name>
    <message>
        <source>经典（方向键 = 十字键）</source>
        <translation>Classic (arrow keys = D-pad)</translation>
    </message>
    <message>
        <source>3D 动作（方向键 = 右摇杆）</source>
        <translation>3D Action (arrow keys = right stick)</translation>
    </message>
</context>
<context>
    <name>tovrin::KeyMapEditor</name>
    <message>
        <source>按钮</source>
        <translation>Buttons</translation>
    </message>
    <message>
        <source>其他</source>
        <translation>Other</translation>
    </message>
</context>
<context>
    <name>tovrin::KeyboardCapture</name>
    <message>
        <source>键盘</source>
        <translation>Keyboard</translation>
    </message>
</context>
<context>
    <name>tovrin::KeyboardPermission</name>
    <message>
        <source>无法准备规则文件。</source>
        <translation>Could not prepare the rule file.</translation>
    </message>
    <message>
        <source>键盘权限已开启。</source>
        <translation>Keyboard permission granted.</translation>
    </message>
    <message>
        <source>已取消，没有做任何改动。</source>
        <translation>Cancelled; nothing was changed.</translation>
    </message>
    <message>
        <source>没有得到管理员授权，没有做任何改动。</source>
        <translation>Administrator authorization was not given; nothing was changed.</translation>
    </message>
    <message>
        <source>找不到 pkexec，无法请求管理员权限。</source>
        <translation>pkexec was not found, so administrator rights cannot be asked for.</translation>
    </message>
    <message>
        <source>安装键盘权限失败（退出码 %1）</source>
        <translation>Installing the keyboard permission failed (exit code %1)</translation>
    </message>
</context>
<context>
    <name>tovrin::KnownConsoles</name>
    <message>
        <source>游戏机 %1</source>
        <translation>Console %1</translation>
    </message>
</context>
<context>
    <name>tovrin::LinkDiagnosis</name>
    <message>
        <source>在游戏机上打开 sys-botbase（装好后要重启游戏机），或退出它所在的模式；它一运行，Tovrin 就会自己连上</source>
        <translation>Start sys-botbase on the console (restart the console after installing it), or leave the mode it is in; Tovrin connects by itself once it runs.</translation>
    </message>
    <message>
        <source>连上了，但游戏机一句也不回：唤醒游戏机；如果它醒着，这个地址的 6000 端口上可能是别的服务，检查地址</source>
        <translation>Connected, but the console never answers: wake it up. If it is awake, another service may be on port 6000 at this address: check the address.</translation>
    </message>
    <message>
        <source>另一个程序正占用游戏机：这个版本的 sys-botbase 一次只服务一个程序。关掉那个程序后 Tovrin 会自己连上</source>
        <translation>Another program holds the console: this sys-botbase build serves one program at a time. Tovrin connects by itself once that program closes.</translation>
    </message>
    <message>
        <source>连接断了：游戏开始本地无线联机时，游戏机会关掉 Wi-Fi。联机结束后 Tovrin 会自己重连</source>
        <translation>The link dropped: when a game starts local wireless play, the console turns its Wi-Fi off. Tovrin reconnects by itself once that ends.</translation>
    </message>
    <message>
        <source>连接一直很慢（超过 100 毫秒）：把游戏机和电脑连到 5 GHz Wi-Fi，或离路由器近一些</source>
        <translation>The link has been slow for a minute (over 100 ms): put the console and the computer on 5 GHz Wi-Fi, or move closer to the router.</translation>
    </message>
    <message>
        <source>确认电脑和游戏机连着同一个 Wi-Fi、游戏机没有休眠，并且地址和游戏机 设置 › 互联网 里显示的一样</source>
        <translation>Check that the computer and the console are on the same Wi-Fi, that the console is awake, and that the address is the one the console shows under System Settings › Internet.</translation>
    </message>
    <message>
        <source>这个地址的 6000 端口上不是 sys-botbase：检查地址</source>
        <translation>What answers on port 6000 at this address is not sys-botbase: check the address.</translation>
    </message>
</context>
<context>
    <name>tovrin::MacroLibrary</name>
    <message>
        <source>宏 %1</source>
        <translation>Macro %1</translation>
    </message>
    <message>
        <source>第 %1 行第 %2 列：%3</source>
        <translation>Line %1, column %2: %3</translation>
    </message>
    <message>
        <source>按一下播放一遍</source>
        <translation>Press plays it once</translation>
    </message>
    <message>
        <source>按住时重复</source>
        <translation>Repeats while held</translation>
    </message>
    <message>
        <source>按一下开始，再按停止</source>
        <translation>Press starts, press again stops</translation>
    </message>
    <message>
        <source>录制 %1</source>
        <translation>Recording %1</translation>
    </message>
    <message>
        <source>无法保存 %1：%2</source>
        <translation>Cannot save %1: %2</translation>
    </message>
    <message>
        <source>无法打开 %1：%2</source>
        <translation>Cannot open %1: %2</translation>
    </message>
    <message>
        <source>%1 太大，不像是宏</source>
        <translation>%1 is too large to be a macro</translation>
    </message>
    <message>
        <source>宏已经有 %1 个，删掉一些再导入</source>
        <translation>There are already %1 macros; delete some before importing</translation>
    </message>
</context>
<context>
    <name>tovrin::MenuContent</name>
    <message>
        <source>游戏机已连接 · %1</source>
        <translation>Console connected · %1</translation>
    </message>
    <message>
        <source>游戏机未连接</source>
        <translation>Console not connected</translation>
    </message>
    <message>
        <source>用键盘玩（%1）</source>
        <translation>Play with the Keyboard (%1)</translation>
    </message>
    <message>
        <source>一键连接</source>
        <translation>Link</translation>
    </message>
    <message>
        <source>重置虚拟手柄</source>
        <translation>Reset Virtual Controller</translation>
    </message>
    <message>
        <source>打开Tovrin</source>
        <translation>Open Tovrin</translation>
    </message>
    <message>
        <source>退出</source>
        <translation>Quit</translation>
    </message>
    <message numerus="yes">
        <source>游戏机 %n 秒没有回复</source>
        <translation>
            <numerusform>No reply from the console for %n second</numerusform>
            <numerusform>No reply from the console for %n seconds</numerusform>
        </translation>
    </message>
    <message>
        <source>游戏机响应慢：%1 ms</source>
        <translation>The console answers slowly: %1 ms</translation>
    </message>
    <message>
        <source>复制诊断报告</source>
        <translation>Copy Diagnostic Report</translation>
    </message>
    <message>
        <source>响应 %1 ms</source>
        <translation>Response %1 ms</translation>
    </message>
    <message>
        <source>键位：默认</source>
        <translation>Keys: default map</translation>
    </message>
    <message>
        <source>键位：%1</source>
        <translation>Keys: %1</translation>
    </message>
    <message>
        <source>宏</source>
        <translation>Macros</translation>
    </message>
    <message>
        <source>全部停止</source>
        <translation>Stop All</translation>
    </message>
</context>
<context>
    <name>tovrin::PhoneDoctor</name>
    <message>
        <source>防火墙（%1）挡住了手机：在终端运行下面的命令，打开端口 %2</source>
        <translation>The firewall (%1) keeps phones out: run the command below in a terminal to open ports %2.</translation>
    </message>
    <message>
        <source>防火墙（%1）开着，可能挡住了手机：如果手机打不开页面，在终端运行下面的命令，打开端口 %2</source>
        <translation>The firewall (%1) is on and may keep phones out: if a phone cannot open the page, run the command below in a terminal to open ports %2.</translation>
    </message>
    <message>
        <source>如果手机打不开页面：这台电脑上没有挡住它的东西，可能是 Wi-Fi 把设备隔开了（访客网络常见）。换一个网络，或在路由器里关掉“AP 隔离”</source>
        <translation>If a phone cannot open the page: nothing on this computer is in the way, so the Wi-Fi may keep its devices apart (common on guest networks). Use another network, or turn off client isolation in the router.</translation>
    </message>
    <message>
        <source>二维码里的地址已经不是这台电脑的了（网络变了）：重启 Tovrin，再扫新的二维码</source>
        <translation>The address in the code is no longer this computer&apos;s (the network changed): restart Tovrin and scan the new code.</translation>
    </message>
</context>
<context>
    <name>tovrin::PhoneServer</name>
    <message>
        <source>手机服务启动失败：</source>
        <translation>The phone service could not start: </translation>
    </message>
    <message>
        <source>端口 %1 被占用，可能已经有一个Tovrin在运行</source>
        <translation>Port %1 is in use; Tovrin may already be running</translation>
    </message>
    <message>
        <source>手机服务出错：</source>
        <translation>Phone service error: </translation>
    </message>
    <message>
        <source>手机</source>
        <translation>Phones</translation>
    </message>
    <message numerus="yes">
        <source>%n 台手机已连接</source>
        <translation>
            <numerusform>%n phone connected</numerusform>
            <numerusform>%n phones connected</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>tovrin::ScreenFront</name>
    <message>
        <source>还没有画面可以保存</source>
        <translation>There is no picture to save yet</translation>
    </message>
    <message>
        <source>画面无法解码</source>
        <translation>The picture cannot be decoded</translation>
    </message>
    <message>
        <source>无法保存 %1：%2</source>
        <translation>Cannot save %1: %2</translation>
    </message>
    <message>
        <source>刚刚</source>
        <translation>just now</translation>
    </message>
    <message numerus="yes">
        <source>%n 秒前</source>
        <translation>
            <numerusform>%n second ago</numerusform>
            <numerusform>%n seconds ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 分钟前</source>
        <translation>
            <numerusform>%n minute ago</numerusform>
            <numerusform>%n minutes ago</numerusform>
        </translation>
    </message>
    <message numerus="yes">
        <source>%n 小时前</source>
        <translation>
            <numerusform>%n hour ago</numerusform>
            <numerusform>%n hours ago</numerusform>
        </translation>
    </message>
</context>
<context>
    <name>tovrin::SysBotBase</name>
    <message>
        <source>游戏机没有响应（可能已休眠）</source>
        <translation>The console is not answering (it may be asleep)</translation>
    </message>
    <message>
        <source>连不到游戏机：确认电脑和游戏机连着同一个 Wi-Fi</source>
        <translation>Cannot reach the console: make sure the computer and the console are on the same Wi-Fi</translation>
    </message>
    <message>
        <source>连接超时：游戏机可能休眠或不在这个网络</source>
        <translation>Connection timed out: the console may be asleep or on another network</translation>
    </message>
    <message>
        <source>连接被拒绝：sys-botbase 没在运行</source>
        <translation>Connection refused: sys-botbase is not running</translation>
    </message>
    <message>
        <source>还没有设置游戏机地址</source>
        <translation>No console address set yet</translation>
    </message>
    <message>
        <source>地址里的端口 %1 不对：sys-botbase 只用 %2 端口，去掉端口再试</source>
        <translation>Port %1 in the address is wrong: sys-botbase only uses port %2. Remove the port and try again</translation>
    </message>
    <message>
        <source>游戏机断开了连接</source>
        <translation>The console closed the connection</translation>
    </message>
    <message>
        <source>游戏机发来大量没有请求的回复：这个端口上可能不是 sys-botbase</source>
        <translation>The console sent many replies nobody asked for: this port may not be sys-botbase</translation>
    </message>
</context>
<context>
    <name>tovrin::ViewTexts</name>
    <message>
        <source>打开后自动连接游戏机、重置虚拟手柄、开启键盘接管</source>
        <translation>When on, connects to the console, resets the virtual controller and captures the keyboard</translation>
    </message>
    <message>
        <source>正在连接 %1…</source>
        <translation>Connecting to %1…</translation>
    </message>
    <message>
        <source>正在局域网里查找游戏机…</source>
        <translation>Searching the local network for the console…</translation>
    </message>
    <message>
        <source>键盘接管中</source>
        <translation>keyboard captured</translation>
    </message>
    <message>
        <source>键盘接管已暂停</source>
        <translation>keyboard capture paused</translation>
    </message>
    <message>
        <source>已连接 %1 · %2（%3 切换）</source>
        <translation>Connected to %1 · %2 (%3 toggles)</translation>
    </message>
    <message>
        <source>未连接</source>
        <translation>Not connected</translation>
    </message>
    <message>
        <source>已连接 %1</source>
        <translation>Connected to %1</translation>
    </message>
    <message>
        <source>游戏 %1</source>
        <translation>Game %1</translation>
    </message>
    <message>
        <source>正在用键盘玩</source>
        <translation>Keyboard Captured</translation>
    </message>
    <message>
        <source>键盘接管已关闭</source>
        <translation>Keyboard Capture Off</translation>
    </message>
    <message>
        <source>按 %1 开关</source>
        <translation>%1 toggles</translation>
    </message>
    <message>
        <source>键盘被其他程序占用。另一个程序（如 keyd、input-remapper）独占了键盘，关掉它后会自动接上。</source>
        <translation>The keyboard is in use by another program (such as keyd or input-remapper) that holds it alone. Close that program and Tovrin takes the keyboard by itself.</translation>
    </message>
    <message>
        <source>在任何应用里都能用。接管时，映射到手柄的键不会再打进其他应用；Super 快捷键照常可用。</source>
        <translation>Works in every application. While captured, keys mapped to the controller no longer reach other applications; Super shortcuts work as usual.</translation>
    </message>
    <message>
        <source>现在只有Tovrin在最前面时键盘才有效。开启键盘权限后，切到别的窗口也能玩。</source>
        <translation>For now the keyboard only plays while Tovrin is in front. Grant the keyboard permission to play from other windows too.</translation>
    </message>
    <message>
        <source>当前方式：键盘设备（evdev），任何桌面都可用</source>
        <translation>Method: keyboard devices (evdev), on any desktop</translation>
    </message>
    <message>
        <source>当前方式：X11 全局接管</source>
        <translation>Method: X11 system-wide capture</translation>
    </message>
    <message>
        <source>当前方式：仅在Tovrin窗口里</source>
        <translation>Method: only in the Tovrin window</translation>
    </message>
    <message>
        <source>当前方式：%1</source>
        <translation>Method: %1</translation>
    </message>
    <message>
        <source>还没有手机连接</source>
        <translation>No phone connected yet</translation>
    </message>
    <message numerus="yes">
        <source>%n 台手机已连接</source>
        <translation>
            <numerusform>%n phone connected</numerusform>
            <numerusform>%n phones connected</numerusform>
        </translation>
    </message>
</context>
</TS>
